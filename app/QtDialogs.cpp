/*
 * Turns the program's plain requests for message boxes and for folder and file pickers into modal
 * Qt dialogs, and hands the answers back in the program's own types. Each call blocks until the
 * user has answered. ShowMessage reads kButtons both ways, from the requested flags to Qt's
 * buttons and from the clicked button back to its flag. The pickers turn Qt's empty string, its
 * sign for a cancelled picker, into nullopt.
 */
#include "QtDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace velmora {
namespace {

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// A box or picker belongs to the modal window that is open (the clip editor, the feedback
// window), so that it stands over that window; otherwise to the main window.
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
    static const std::pair<QMessageBox::Icon, const char*> kinds[] = {
        {QMessageBox::Warning, "Warning"},
        {QMessageBox::Critical, "Error"},
        {QMessageBox::Information, "Information"},
        {QMessageBox::Question, "Confirm"},
    };
    // The kind's number is the index, so the rows of `kinds` must stay in the order of that enum's
    // values, and a new kind needs its own row.
    const auto& [icon, title] = kinds[static_cast<int>(box.kind)];
    QString text = FromUtf8(box.text);
    text.replace("\r\n", "\n");
    QMessageBox::StandardButtons buttons;
    for (const auto& [flag, button] : kButtons) {
        if (box.buttons & flag) buttons |= button;
    }
    QMessageBox dialog(icon, title, text, buttons, Owner(parent_));
    int answer = dialog.exec();
    for (const auto& [flag, button] : kButtons) {
        if (answer == button) return static_cast<MsgButton>(flag);
    }
    // Reached when exec() returns something that matches no row of kButtons.
    return kNone;
}

std::optional<std::string> QtDialogs::PickFolder(const std::string& title) {
    QString folder = QFileDialog::getExistingDirectory(Owner(parent_), FromUtf8(title));
    if (folder.isEmpty()) return std::nullopt;
    return folder.toStdString();
}

std::optional<std::string> QtDialogs::PickOpenFile(const FileRequest& request) {
    QString file = QFileDialog::getOpenFileName(Owner(parent_), FromUtf8(request.title), {},
                                                FromUtf8(request.filter));
    if (file.isEmpty()) return std::nullopt;
    return file.toStdString();
}

}  // namespace velmora
