#include "ui/QtDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <algorithm>

#include "ui/QtText.h"

namespace velmora {
namespace {

// A box or picker belongs to the modal window that is open (the clip editor, the feedback
// window), so that it stands over that window; otherwise to the main window.
// The widest a message box grows to keep its lines whole.
constexpr int kWidestBox = 900;

QWidget* Owner(QWidget* fallback) {
    QWidget* modal = QApplication::activeModalWidget();
    return modal ? modal : fallback;
}

constexpr std::pair<unsigned, QMessageBox::StandardButton> kButtons[] = {
    {kOk, QMessageBox::Ok},         {kYes, QMessageBox::Yes},     {kNo, QMessageBox::No},
    {kCancel, QMessageBox::Cancel}, {kRetry, QMessageBox::Retry},
};

}  // namespace

MsgButton QtDialogs::ShowMessage(const MessageRequest& box) {
    static const QMessageBox::Icon icons[] = {QMessageBox::Warning, QMessageBox::Critical,
                                              QMessageBox::Information, QMessageBox::Question};
    const QMessageBox::Icon icon = icons[static_cast<int>(box.kind)];
    const char* title = TitleOf(box.kind);
    QString text = ToQt(box.text);
    text.replace("\r\n", "\n");
    QMessageBox::StandardButtons buttons;
    for (const auto& [flag, button] : kButtons) {
        if (box.buttons & flag) buttons |= button;
    }
    QMessageBox dialog(icon, title, text, buttons, Owner(parent_));
    // The text as it stands: a file name or a server's text is never read as markup.
    dialog.setTextFormat(Qt::PlainText);
    // Qt wraps a line wider than about 500 pixels; the texts carry their own line breaks, so
    // the box is made as wide as its longest line (within reason) instead.
    int widest = 0;
    for (const QString& line : text.split('\n'))
        widest = std::max(widest, dialog.fontMetrics().horizontalAdvance(line));
    dialog.setStyleSheet(QString("QLabel#qt_msgbox_label { min-width: %1px; }")
                             .arg(std::min(widest + 4, kWidestBox)));
    int answer = dialog.exec();
    for (const auto& [flag, button] : kButtons) {
        if (answer == button) return static_cast<MsgButton>(flag);
    }
    return kNone;
}

std::optional<std::string> QtDialogs::PickFolder(const std::string& title) {
    QString folder = QFileDialog::getExistingDirectory(Owner(parent_), ToQt(title));
    if (folder.isEmpty()) return std::nullopt;
    return ToPath(folder);
}

std::optional<std::string> QtDialogs::PickOpenFile(const FileRequest& request) {
    QString file =
        QFileDialog::getOpenFileName(Owner(parent_), ToQt(request.title), {}, ToQt(request.filter));
    if (file.isEmpty()) return std::nullopt;
    return ToPath(file);
}

}  // namespace velmora
