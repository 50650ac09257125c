// Velmora: converts HLS playlists and MPEG-TS files to MP4.

#include <QApplication>
#include <QFile>
#include <QStyleFactory>

#include "QtDialogs.h"
#include "Umain.h"

namespace {

// The Sky style: Fusion with the light-blue style sheet carried as a resource.
void ApplySkyStyle(QApplication& app) {
    app.setStyle(QStyleFactory::create("Fusion"));
    QFile sheet(":/styles/Sky.qss");
    if (sheet.open(QIODevice::ReadOnly)) app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    app.setApplicationName("Velmora");
    app.setDesktopFileName("velmora");
    ApplySkyStyle(app);

    velmora::QtDialogs dialogs;
    velmora::TForm2 form(dialogs);
    dialogs.SetParent(&form);
    form.show();
    return app.exec();
}
