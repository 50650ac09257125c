/*
 * Builds the feedback dialog in code and serves the send logic as its view, through which the
 * fields are read and the status line, the buttons and the focus are driven. The constructor
 * places the widgets and connects the buttons, then FormCreate fills in the texts. A press of Send
 * goes to sender_, and while Sending() holds, both reject and closeEvent refuse to close the
 * window.
 */
#include "uFeedback.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace velmora {
namespace {

constexpr int kClientWidth = 520;
constexpr int kClientHeight = 420;
constexpr int kBarHeight = 60;

}  // namespace

TFormFeedback::TFormFeedback(Dialogs& dialogs, FeedbackPoster post, QWidget* parent)
    : QDialog(parent), sender_(*this, dialogs, std::move(post)) {
    setObjectName("FormFeedback");
    QFont font = QApplication::font();
    font.setPointSize(9);
    setFont(font);
    // The positions below are fixed numbers, so the window may not be resized.
    setFixedSize(kClientWidth, kClientHeight);

    LblTitle = new QLabel(this);
    LblTitle->setObjectName("LblTitle");
    QFont bold = font;
    bold.setBold(true);
    // The pixel size replaces the point size copied from font.
    bold.setPixelSize(15);
    LblTitle->setFont(bold);
    LblTitle->move(16, 12);

    LblHint = new QLabel(this);
    LblHint->setObjectName("LblHint");
    LblHint->setWordWrap(true);
    LblHint->setGeometry(16, 38, 480, 32);

    LblEmail = new QLabel(this);
    LblEmail->setObjectName("LblEmail");
    LblEmail->move(16, 78);
    EdtEmail = new QLineEdit(this);
    EdtEmail->setObjectName("EdtEmail");
    EdtEmail->setGeometry(16, 97, 480, 23);

    LblMessage = new QLabel(this);
    LblMessage->setObjectName("LblMessage");
    LblMessage->move(16, 130);
    MemoMessage = new QPlainTextEdit(this);
    MemoMessage->setObjectName("MemoMessage");
    MemoMessage->setGeometry(16, 149, 480, 180);

    LblStatus = new QLabel(this);
    LblStatus->setObjectName("LblStatus");
    LblStatus->setGeometry(16, 337, 300, 16);

    PnlBottom = new QWidget(this);
    PnlBottom->setObjectName("PnlBottom");
    PnlBottom->setGeometry(0, kClientHeight - kBarHeight, kClientWidth, kBarHeight);
    BtnClose = new QPushButton(PnlBottom);
    BtnClose->setObjectName("BtnClose");
    // Counted from the right edge: Close starts at 520 - 16 - 88 = 416 and Send at 416 - 8 - 88 =
    // 320.
    BtnClose->setGeometry(kClientWidth - 16 - 88, 16, 88, 28);
    BtnSend = new QPushButton(PnlBottom);
    BtnSend->setObjectName("BtnSend");
    BtnSend->setGeometry(BtnClose->x() - 8 - 88, 16, 88, 28);
    BtnSend->setDefault(true);
    // With auto-default off, Close does not become the default button when it gets the focus; Send
    // keeps that role.
    BtnSend->setAutoDefault(false);
    BtnClose->setAutoDefault(false);

    setTabOrder(EdtEmail, MemoMessage);
    setTabOrder(MemoMessage, BtnSend);
    setTabOrder(BtnSend, BtnClose);
    // Without this, Tab would type a tab into the message and never move on to Send.
    MemoMessage->setTabChangesFocus(true);

    connect(BtnSend, &QPushButton::clicked, this, [this] { sender_.BtnSendClick(); });
    connect(BtnClose, &QPushButton::clicked, this, &TFormFeedback::close);
    FormCreate();
}

// Three labels were only moved into place by the constructor, so each is sized to its text once
// the text is set.
void TFormFeedback::FormCreate() {
    setWindowTitle("Send feedback");
    LblTitle->setText("Send feedback to support");
    LblTitle->adjustSize();
    LblHint->setText(
        "Your message and basic diagnostic info (app version, Linux version, machine code) "
        "will be sent to our support team.");
    LblEmail->setText("Your email (required - so we can reply):");
    LblEmail->adjustSize();
    LblMessage->setText("Message:");
    LblMessage->adjustSize();
    BtnSend->setText("Send");
    BtnClose->setText("Close");
    LblStatus->clear();
    MemoMessage->clear();
    MemoMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoMessage->setFocus();
}

// Esc presses Close, which is refused while a send is under way.
void TFormFeedback::reject() {
    if (!Sending()) QDialog::reject();
}

// An ignored close event leaves the window open, so the outcome of the send can still be shown in
// it.
void TFormFeedback::closeEvent(QCloseEvent* event) {
    if (Sending()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

std::string TFormFeedback::EmailText() const { return EdtEmail->text().toStdString(); }

// toPlainText separates lines with a line feed alone, so each line break grows from one character
// to two here.
std::string TFormFeedback::MessageText() const {
    // The box holds its line breaks as CR LF, as the server expects.
    return MemoMessage->toPlainText().replace("\n", "\r\n").toStdString();
}

void TFormFeedback::SetStatus(const std::string& text) {
    LblStatus->setText(QString::fromStdString(text));
}

void TFormFeedback::SetButtonsEnabled(bool enabled) {
    BtnSend->setEnabled(enabled);
    BtnClose->setEnabled(enabled);
}

void TFormFeedback::FocusMessage() { MemoMessage->setFocus(); }
void TFormFeedback::FocusEmail() { EdtEmail->setFocus(); }
// Handles the events waiting now, so other handlers can run before it returns.
void TFormFeedback::ProcessMessages() { QCoreApplication::processEvents(); }

// Ends with done() because close() and reject() are refused while Sending() holds.
void TFormFeedback::ClearAndClose() {
    MemoMessage->clear();
    EdtEmail->clear();
    // Ends the modal showing; the window itself is kept for the next one.
    QDialog::done(QDialog::Accepted);
}

}  // namespace velmora
