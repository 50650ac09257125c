/*
 * Lays out the feedback window and gives FeedbackSender its view of it: the sender reads the
 * fields, sets the status and closes the window through the FeedbackView methods. Clicks on Send
 * go to BtnSendClick, and the worker's reply comes back by way of PostTo(this). Until the reply
 * has been shown, reject and closeEvent keep the window open, so that ShowReply has a window to
 * report in.
 */
#include "feedback/window/uFeedback.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "ui/Controls.h"
#include "ui/QtPost.h"
#include "ui/QtText.h"

namespace velmora {
namespace {

// The layout below is in absolute pixels for this size; the bar takes y 360 to 420.
constexpr int kClientWidth = 520;
constexpr int kClientHeight = 420;
constexpr int kBarHeight = 60;

}  // namespace

// FSender only stores the reference to this view during construction, so it does not matter that
// the widgets do not exist yet.
TFormFeedback::TFormFeedback(Dialogs& dialogs, FeedbackPoster post, QWidget* parent)
    : QDialog(parent), FSender(*this, dialogs, std::move(post), PostTo(this)) {
    setObjectName("FormFeedback");
    QFont font = QApplication::font();
    font.setPointSize(9);
    setFont(font);
    setFixedSize(kClientWidth, kClientHeight);

    QFont bold = font;
    bold.setBold(true);
    bold.setPixelSize(15);
    LblTitle = PlaceLabel(this, "LblTitle", {}, {16, 12});
    // Set before FormCreate calls adjustSize, which measures the text in the label's font.
    LblTitle->setFont(bold);
    LblHint = Place(NewLabel({}, this), "LblHint", {16, 38, 480, 32});
    LblHint->setWordWrap(true);
    LblEmail = PlaceLabel(this, "LblEmail", {}, {16, 78});
    EdtEmail = Place(new QLineEdit(this), "EdtEmail", {16, 97, 480, 23});
    LblMessage = PlaceLabel(this, "LblMessage", {}, {16, 130});
    MemoMessage = Place(new QPlainTextEdit(this), "MemoMessage", {16, 149, 480, 180});
    LblStatus = Place(NewLabel({}, this), "LblStatus", {16, 337, 300, 16});

    PnlBottom = Place(new QWidget(this), "PnlBottom",
                      {0, kClientHeight - kBarHeight, kClientWidth, kBarHeight});
    BtnClose = Place(new QPushButton(PnlBottom), "BtnClose", {kClientWidth - 16 - 88, 16, 88, 28});
    BtnSend = Place(new QPushButton(PnlBottom), "BtnSend", {BtnClose->x() - 8 - 88, 16, 88, 28});
    BtnSend->setDefault(true);
    BtnSend->setAutoDefault(false);
    BtnClose->setAutoDefault(false);

    setTabOrder(EdtEmail, MemoMessage);
    setTabOrder(MemoMessage, BtnSend);
    setTabOrder(BtnSend, BtnClose);
    // Tab moves on to Send instead of entering a tab character.
    MemoMessage->setTabChangesFocus(true);

    connect(BtnSend, &QPushButton::clicked, this, [this] { FSender.BtnSendClick(); });
    connect(BtnClose, &QPushButton::clicked, this, &TFormFeedback::close);
    FormCreate();
}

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

// The Close button and the title bar both lead here; SetButtonsEnabled disables only the button
// during a send, so the title bar needs this check.
void TFormFeedback::closeEvent(QCloseEvent* event) {
    if (Sending()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

std::string TFormFeedback::EmailText() const { return ToStd(EdtEmail->text()); }

std::string TFormFeedback::MessageText() const {
    // The box holds its line breaks as CR LF, as the server expects.
    return ToStd(MemoMessage->toPlainText().replace("\n", "\r\n"));
}

void TFormFeedback::SetStatus(const std::string& text) { LblStatus->setText(ToQt(text)); }

// The two fields stay editable during a send; the body was built before it began, so later typing
// does not change what is posted.
void TFormFeedback::SetButtonsEnabled(bool enabled) {
    BtnSend->setEnabled(enabled);
    BtnClose->setEnabled(enabled);
}

void TFormFeedback::FocusMessage() { MemoMessage->setFocus(); }
void TFormFeedback::FocusEmail() { EdtEmail->setFocus(); }

// ShowReply calls this while Sending() is still true, so it ends the dialog with done(); close()
// and reject() would be refused.
void TFormFeedback::ClearAndClose() {
    MemoMessage->clear();
    EdtEmail->clear();
    // Ends the modal showing; the window itself is kept for the next one.
    QDialog::done(QDialog::Accepted);
}

}  // namespace velmora
