/*
 * Sets Fusion first, then the embedded style sheet; if the sheet cannot be opened, plain Fusion
 * remains.
 */
#include "ui/Style.h"

#include <QApplication>
#include <QFile>
#include <QStyleFactory>

namespace velmora {

void ApplySkyStyle(QApplication& app) {
    app.setStyle(QStyleFactory::create("Fusion"));
    QFile sheet(":/styles/Sky.qss");
    if (sheet.open(QIODevice::ReadOnly)) app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

}  // namespace velmora
