// The feedback window with a stand-in for the server: its design, the input checks and what a
// send does with each kind of reply.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <future>

#include "feedback/window/uFeedback.h"
#include "platform/system_info.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTestSupport.h"
#include "ui/QtText.h"

namespace velmora {
namespace {

using test::RecordingDialogs;

// Shows a real form whose dialogs are recorded and whose post is a function of the test. A test
// sets reply_, fills the fields with Type, presses Send, and once the form is no longer sending it
// reads the widgets, the recorded boxes and the posted bodies.
class FeedbackWindow : public ::testing::Test {
protected:
    // The focus checks and key presses need an active window, and the events are processed so that
    // showing and activating have taken effect before the test body starts.
    void SetUp() override {
        form_.show();
        QApplication::setActiveWindow(&form_);
        QCoreApplication::processEvents();
    }
    void Type(const std::string& email, const std::string& message) {
        form_.EdtEmail->setText(ToQt(email));
        form_.MemoMessage->setPlainText(ToQt(message));
    }
    // Presses Send and waits until the reply has been shown.
    void Send() {
        QTest::mouseClick(form_.BtnSend, Qt::LeftButton);
        WaitForTheReply();
    }
    void WaitForTheReply() {
        // The reply is handled through the event loop, so the wait has to keep events running
        // instead of blocking. Where an input check stopped the send, the condition holds from the
        // start.
        EXPECT_TRUE(test::ProcessEventsUntil([this] { return !form_.Sending(); }, 30000));
    }
    // There must be at least one box: back() on an empty list is undefined. The list grows through
    // a test, so this is the newest.
    const MessageRequest& LastBox() const { return dialogs_.boxes.back(); }

    RecordingDialogs dialogs_;
    // Filled on the send's thread without a lock, so tests read it before a send starts or after
    // Sending() has become false.
    std::vector<std::string> bodies_;
    // Called on the send's own thread.
    std::function<Result<std::string>()> reply_ = [] { return std::string(R"({"ok":true})"); };
    // Declared last because it uses the members above: it is built after them and destroyed before
    // them, so neither the dialogs nor the lambda's captures are gone while the form lives.
    TFormFeedback form_{dialogs_, [this](const std::string& body) {
                            bodies_.push_back(body);
                            return reply_();
                        }};
};

TEST_F(FeedbackWindow, Design) {
    EXPECT_EQ(ToStd(form_.windowTitle()), "Send feedback");
    EXPECT_EQ(form_.width(), 520);
    test::ExpectDesign({
        {form_.LblTitle, &form_, "Send feedback to support", QPoint(16, 12)},
        {form_.LblHint, &form_,
         "Your message and basic diagnostic info (app version, Linux version, machine code) will "
         "be sent to our support team.",
         QPoint(16, 38)},
        {form_.LblEmail, &form_, "Your email (required - so we can reply):", QPoint(16, 78)},
        {form_.LblMessage, &form_, "Message:", QPoint(16, 130)},
        {form_.EdtEmail, &form_, "", QPoint(16, 97)},
        {form_.LblStatus, &form_, "", QPoint(16, 337)},
    });
    EXPECT_TRUE(form_.LblTitle->font().bold());
    EXPECT_EQ(form_.LblTitle->font().pixelSize(), 15);
    EXPECT_EQ(form_.LblHint->size(), QSize(480, 32));
    EXPECT_TRUE(form_.LblHint->wordWrap());
    EXPECT_EQ(form_.EdtEmail->size(), QSize(480, 23));
    EXPECT_EQ(form_.MemoMessage->geometry(), QRect(16, 149, 480, 180));
    EXPECT_EQ(form_.LblStatus->width(), 300);
    EXPECT_GE(form_.PnlBottom->y(), form_.LblStatus->geometry().bottom());
    EXPECT_EQ(form_.PnlBottom->geometry(), QRect(0, form_.height() - 60, 520, 60));
    // Laid out from the right edge: 520 less a margin of 16 and a width of 88 puts Close at 416.
    // Send stands a gap of 8 and another 88 further left, at 320.
    EXPECT_EQ(form_.BtnClose->geometry(), QRect(520 - 16 - 88, 16, 88, 28));
    EXPECT_EQ(form_.BtnSend->geometry(), QRect(520 - 16 - 88 - 8 - 88, 16, 88, 28));
    EXPECT_EQ(ToStd(form_.BtnSend->text()), "Send");
    EXPECT_EQ(ToStd(form_.BtnClose->text()), "Close");
    EXPECT_TRUE(form_.BtnSend->isDefault());
    EXPECT_EQ(QApplication::focusWidget(), form_.MemoMessage) << "the caret starts there";
    // The tab order is walked from the address field. The step from the message to Send also shows
    // that Tab leaves the memo instead of typing a tab character into it.
    form_.EdtEmail->setFocus();
    for (QWidget* next :
         {static_cast<QWidget*>(form_.MemoMessage), static_cast<QWidget*>(form_.BtnSend),
          static_cast<QWidget*>(form_.BtnClose)}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << ToStd(next->objectName());
    }
}

// Each row breaks one rule and must give its own box, put the focus on the field to correct and
// post nothing.
TEST_F(FeedbackWindow, InputChecksInOrder) {
    struct Row {
        const char* email;
        const char* message;
        const char* box;
        const char* focus;
    } rows[] = {
        {"jane@mail.co", " \r\n \r\n ", "Please type your message before sending.", "MemoMessage"},
        {"   ", "Hello", "Please enter your email address so we can reply to you.", "EdtEmail"},
        {"jane@example.com", "Hello", "That email address does not look valid - please check it.",
         "EdtEmail"},
    };
    for (const auto& row : rows) {
        Type(row.email, row.message);
        // The focus is first moved to a widget that no row expects, so it can reach the right
        // field only if the failed check puts it there.
        form_.BtnClose->setFocus();
        Send();
        // An ASSERT, because LastBox must not be called on an empty list.
        ASSERT_FALSE(dialogs_.boxes.empty());
        EXPECT_EQ(LastBox().kind, MsgKind::Information);
        EXPECT_EQ(LastBox().text, row.box);
        EXPECT_EQ(ToStd(QApplication::focusWidget()->objectName()), row.focus) << row.box;
        EXPECT_EQ(ToStd(form_.EdtEmail->text()), row.email) << "nothing typed is lost";
    }
    EXPECT_TRUE(bodies_.empty());
    EXPECT_EQ(ToStd(form_.LblStatus->text()), "");
}

TEST_F(FeedbackWindow, SuccessSendsTheFormClearsAndCloses) {
    Type("  Jane.Doe@Mail.co ", "\r\nFirst line\nSecond + line \xC3\xBC\n\n");
    Send();
    ASSERT_EQ(bodies_.size(), 1u);
    // The whole body is compared, so field names and order are fixed here. The address loses its
    // outer blanks but keeps its capitals, and serves as both name and email. The message loses
    // its outer line breaks, and the inner one is sent as CR LF. The system text and machine code
    // differ between computers, so they come from the functions themselves.
    EXPECT_EQ(bodies_[0],
              "name=Jane.Doe@Mail.co&email=Jane.Doe@Mail.co"
              "&message=First+line%0D%0ASecond+%2B+line+%C3%BC&ver=1.0.1.0&os=" +
                  FormEncode(platform::OsVersionText()) + "&mc=" + MachineCode() + "&src=Morvexa");
    EXPECT_EQ(ToStd(form_.LblStatus->text()), "Sent. Thank you!");
    EXPECT_EQ(LastBox().kind, MsgKind::Information);
    EXPECT_EQ(LastBox().text, "Your feedback has been sent. Thank you!");
    EXPECT_EQ(ToStd(form_.EdtEmail->text()), "");
    EXPECT_EQ(ToStd(form_.MemoMessage->toPlainText()), "");
    EXPECT_FALSE(form_.isVisible());
    // The form is only hidden, so its button must be ready again for the next time it is shown.
    EXPECT_TRUE(form_.BtnSend->isEnabled());
    EXPECT_FALSE(form_.Sending());
}

// Three forms of the warning are covered: the server's own error text with a full stop added, the
// general connection text when a reply has no such text, and the failure's text in brackets when
// the request itself failed.
TEST_F(FeedbackWindow, FailuresKeepTheText) {
    struct Row {
        const char* name;
        std::function<Result<std::string>()> reply;
        std::string box;
    } rows[] = {
        {"server error text", [] { return std::string(R"({"ok":false,"error":"Too many"})"); },
         "Could not send feedback: Too many."},
        {"error of null", [] { return std::string(R"({"error":null})"); },
         "Could not send feedback: null."},
        {"HTML page", [] { return std::string("<html>Bad gateway</html>"); },
         "Could not send feedback. Please check your internet connection and try again."},
        {"empty body", [] { return std::string(); },
         "Could not send feedback. Please check your internet connection and try again."},
        {"request failed",
         []() -> Result<std::string> { return Failure{"Couldn't connect to server"}; },
         "Could not send feedback (Couldn't connect to server).\r\nPlease check your internet "
         "connection and try again."},
    };
    for (const auto& row : rows) {
        reply_ = row.reply;
        Type("jane@mail.co", "Hello");
        Send();
        EXPECT_EQ(ToStd(form_.LblStatus->text()), "Send failed.") << row.name;
        EXPECT_EQ(LastBox().kind, MsgKind::Warning) << row.name;
        EXPECT_EQ(LastBox().text, row.box) << row.name;
        EXPECT_TRUE(form_.isVisible()) << row.name;
        EXPECT_EQ(ToStd(form_.MemoMessage->toPlainText()), "Hello") << row.name;
        EXPECT_TRUE(form_.BtnSend->isEnabled() && form_.BtnClose->isEnabled()) << row.name;
    }
    // One form goes through all five rows, so five bodies show that a failed send does not block
    // the next.
    EXPECT_EQ(bodies_.size(), std::size(rows)) << "each press posts a fresh request";
}

TEST_F(FeedbackWindow, WhileSendingButtonsAreDisabledAndNothingCloses) {
    Type("jane@mail.co", "Hello");
    std::promise<void> answer;
    // A std::function needs a callable that can be copied, and a plain future can only be moved,
    // so the lambda captures a shared one.
    std::shared_future<void> answered = answer.get_future().share();
    reply_ = [answered] {
        answered.wait();
        return std::string(R"({"ok":false})");
    };
    // Clicks directly, because Send() would also wait for a reply that cannot come until the
    // promise is fulfilled further down.
    QTest::mouseClick(form_.BtnSend, Qt::LeftButton);
    // The press has returned while the post waits for its answer.
    EXPECT_TRUE(form_.Sending());
    EXPECT_EQ(ToStd(form_.LblStatus->text()), "Sending...");
    EXPECT_FALSE(form_.BtnSend->isEnabled());
    EXPECT_FALSE(form_.BtnClose->isEnabled());
    // Escape and close() are two ways to shut the window, and both must be refused while the post
    // is running.
    QTest::keyClick(&form_, Qt::Key_Escape);
    form_.close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form_.isVisible());
    // Releases the send's thread; this has to come before the wait, which would otherwise run into
    // its time limit.
    answer.set_value();
    WaitForTheReply();
    EXPECT_EQ(ToStd(form_.LblStatus->text()), "Send failed.");
    EXPECT_TRUE(form_.BtnSend->isEnabled() && form_.BtnClose->isEnabled());
}

TEST_F(FeedbackWindow, TwoQuickPressesMakeOneRequest) {
    Type("jane@mail.co", "Hello");
    reply_ = [] { return std::string(R"({"ok":false})"); };
    // Both clicks are queued before either is handled. The first starts the send and disables the
    // button, and click() on a disabled button does nothing, so the second adds no request.
    QMetaObject::invokeMethod(form_.BtnSend, "click", Qt::QueuedConnection);
    QMetaObject::invokeMethod(form_.BtnSend, "click", Qt::QueuedConnection);
    QCoreApplication::processEvents();
    WaitForTheReply();
    EXPECT_EQ(bodies_.size(), 1u);
}

TEST_F(FeedbackWindow, KeysEnterAndEscape) {
    form_.MemoMessage->setFocus();
    QTest::keyClicks(form_.MemoMessage, "line one");
    // In the message field Return starts a new line and does not reach the default button, hence
    // no body yet.
    QTest::keyClick(form_.MemoMessage, Qt::Key_Return);
    QTest::keyClicks(form_.MemoMessage, "line two");
    EXPECT_EQ(ToStd(form_.MemoMessage->toPlainText()), "line one\nline two");
    EXPECT_TRUE(bodies_.empty());

    form_.EdtEmail->setText("jane@mail.co");
    form_.EdtEmail->setFocus();
    reply_ = [] { return std::string(R"({"ok":false})"); };
    QTest::keyClick(form_.EdtEmail, Qt::Key_Return);
    WaitForTheReply();
    ASSERT_EQ(bodies_.size(), 1u) << "Enter in the address presses Send";
    // The "&" at the end of the searched text shows that the message stops after "two", with
    // nothing added.
    EXPECT_NE(bodies_[0].find("message=line+one%0D%0Aline+two&"), std::string::npos);

    // Now that no send is running, Escape does hide the window; the typed message and the last
    // status stay as they were.
    QTest::keyClick(form_.EdtEmail, Qt::Key_Escape);
    EXPECT_FALSE(form_.isVisible());
    EXPECT_EQ(ToStd(form_.MemoMessage->toPlainText()), "line one\nline two")
        << "closing keeps text";
    EXPECT_EQ(ToStd(form_.LblStatus->text()), "Send failed.");
}

}  // namespace
}  // namespace velmora
