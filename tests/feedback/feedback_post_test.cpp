// Feedback posted to the test vendor server over HTTPS, through the window and from the main
// window's "Feedback" button.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/Umain.h"
#include "feedback/window/uFeedback.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VendorServer.h"
#include "tests/support/WindowTestSupport.h"
#include "ui/QtText.h"

namespace velmora {
namespace {

using test::RecordingDialogs;
using test::Repeated;
using test::TempFolder;
using test::VendorReply;
using test::VendorServer;

const char kPath[] = "/vozivuze/feedback";

// The box for a reply that did arrive but held neither the success marker nor a usable error text.
// Exchanges that break off show their reason in brackets instead.
const char kGeneric[] =
    "Could not send feedback. Please check your internet connection and try again.";

// A test sets the server's answer, sends through a real window and then reads the box that
// dialogs_ recorded. The post runs beside the UI thread, so nothing can be checked about the reply
// until WaitForTheReply has run the event loop.
class FeedbackPost : public ::testing::Test {
protected:
    // Connecting, the TLS handshake included, always has the default 20 s, so that a loaded
    // machine's slow handshake is not taken for the reply's fault.
    FeedbackServer Server(int responseTimeoutMs = 20000) const {
        // Only the last number varies: a test can shorten the wait for the answer without
        // shortening the connection.
        return {server_.Origin(), {server_.CaFile(), 20000, responseTimeoutMs}};
    }
    // A window posting to `server`; the text is typed in and Send pressed.
    void PressSendThrough(const FeedbackServer& server) {
        form_ = std::make_unique<TFormFeedback>(
            dialogs_, [server](const std::string& body) { return PostFeedback(server, body); });
        form_->show();
        form_->EdtEmail->setText("Jane@Mail.co");
        // The plus sign and the line break are there to test the encoding of the body.
        form_->MemoMessage->setPlainText("Two + two\nis four");
        QTest::mouseClick(form_->BtnSend, Qt::LeftButton);
    }
    void WaitForTheReply() {
        // The 60 s lie well above the 20 s defaults, so a slow reply runs into its own limit
        // before this wait gives up.
        EXPECT_TRUE(test::ProcessEventsUntil([this] { return !form_->Sending(); }, 60000));
    }
    // The same, and waits until the reply has been shown.
    void SendThrough(const FeedbackServer& server) {
        PressSendThrough(server);
        WaitForTheReply();
    }
    // Needs at least one recorded box, as back() on an empty vector is undefined.
    const MessageRequest& LastBox() const { return dialogs_.boxes.back(); }
    void ExpectFailureKeepingText(const std::string& box) {
        // ASSERT leaves just this helper, not the calling test, but it does keep LastBox from
        // reading an empty list.
        ASSERT_FALSE(dialogs_.boxes.empty());
        EXPECT_EQ(LastBox().kind, MsgKind::Warning);
        EXPECT_EQ(LastBox().text, box);
        EXPECT_EQ(ToStd(form_->LblStatus->text()), "Send failed.");
        // After a failure the window stays open with its message intact, so that the user can try
        // again without retyping.
        EXPECT_EQ(ToStd(form_->MemoMessage->toPlainText()), "Two + two\nis four");
        EXPECT_TRUE(form_->isVisible());
    }

    // The order of these members matters. server_ is built from root_'s path, and form_ comes last
    // so that it is destroyed first, while the dialogs it refers to and the server still exist.
    TempFolder root_{"feedback-root"};
    VendorServer server_{root_.Path()};
    RecordingDialogs dialogs_;
    std::unique_ptr<TFormFeedback> form_;
};

TEST_F(FeedbackPost, TheServerReceivesTheFormAndTheTwoHeaders) {
    server_.Answer(kPath, {200, R"({"ok": true})", "application/json"});
    SendThrough(Server());
    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, kPath);
    EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(requests[0].accept, "application/json");
    // Here "Two + two", a line break and "is four" become Two+%2B+two%0D%0Ais+four: blanks turn
    // into "+", a real plus into %2B and a bare line feed into CR LF. The "@" stays as it is. The
    // address typed in serves as both name and email, with its capitals kept.
    EXPECT_EQ(requests[0].body,
              "name=Jane@Mail.co&email=Jane@Mail.co&message=Two+%2B+two%0D%0Ais+four"
              "&ver=1.0.1.0&os=" +
                  FormEncode(WindowsVersionText()) + "&mc=" + MachineCode() + "&src=Morvexa");
    EXPECT_EQ(LastBox().text, "Your feedback has been sent. Thank you!");
    // Success closes the window and empties both fields, the opposite of what
    // ExpectFailureKeepingText checks.
    EXPECT_FALSE(form_->isVisible());
    EXPECT_EQ(ToStd(form_->EdtEmail->text()), "");
    EXPECT_EQ(ToStd(form_->MemoMessage->toPlainText()), "");
}

// Neither the status 503 nor the capitals prevent success. TRUE in capitals is not valid JSON, so
// the marker has to be found without relying on a JSON parse.
TEST_F(FeedbackPost, ASuccessMarkerCountsWhateverTheStatus) {
    server_.Answer(kPath, {503, R"({"OK":TRUE})", "application/json"});
    SendThrough(Server());
    EXPECT_EQ(LastBox().text, "Your feedback has been sent. Thank you!");
}

// An error text from the server is shown as it came, markup included, with a full stop added. The
// deeply nested reply holds an error text too, but it goes beyond the parser's depth limit, so the
// generic box appears. In the oversized reply the marker stands right at the front: its 11 bytes
// plus kMaxReplyBytes blanks exceed the limit by 11, and the reply fails all the same.
TEST_F(FeedbackPost, RepliesWithoutTheMarkerFail) {
    struct Row {
        const char* name;
        VendorReply reply;
        std::string box;
    } rows[] = {
        {"error text",
         {500, R"({"ok":false,"error":"Message too long"})", "application/json"},
         "Could not send feedback: Message too long."},
        {"200 without marker", {200, R"({"status":"queued"})", "application/json"}, kGeneric},
        {"404 page", {404, "<html><h1>Not Found</h1></html>", "text/html"}, kGeneric},
        {"empty body", {200, "", "text/plain"}, kGeneric},
        {"error text holding markup",
         {500, R"({"ok":false,"error":"<b>Bold</b> & <a href='x'>link</a>"})", "application/json"},
         "Could not send feedback: <b>Bold</b> & <a href='x'>link</a>."},
        {"error text in a reply nested 100,000 deep",
         {200, R"({"error":"deep","d":)" + test::NestedArrays(100000) + "}", "application/json"},
         kGeneric},
        {"success marker in a reply over 64 KiB",
         {200, R"({"ok":true})" + std::string(kMaxReplyBytes, ' '), "application/json"},
         kGeneric},
        {"a 50 MB reply", Repeated(R"({"ok":true})", 50000000), kGeneric},
        {"a reply that never ends", Repeated(R"({"ok":true})", -1), kGeneric},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server_.Answer(kPath, row.reply);
        // Without this, a box left by the row before could satisfy the checks when the current row
        // shows none.
        dialogs_.boxes.clear();
        SendThrough(Server());
        ExpectFailureKeepingText(row.box);
    }
}

// These rows fail before any answer can be read: no connection, no end to the handshake, a
// certificate without its CA file, or no address at all. The limits are short because waiting is
// all that some of them do.
TEST_F(FeedbackPost, ExchangesThatCannotCompleteFail) {
    test::SilentServer silent;
    struct Row {
        const char* name;
        FeedbackServer server;
    } rows[] = {
        {"refused", {test::RefusingOrigin(), {server_.CaFile(), 2000, 2000}}},
        {"stalled handshake", {silent.Origin(), {server_.CaFile(), 500, 500}}},
        {"certificate not trusted", {server_.Origin(), {"", 2000, 2000}}},
        {"no vendor server in the build", {"", {}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dialogs_.boxes.clear();
        SendThrough(row.server);
        // LastBox is read on the next line, so the check inside ExpectFailureKeepingText would
        // come too late.
        ASSERT_FALSE(dialogs_.boxes.empty());
        const std::string& text = LastBox().text;
        // The reason in the brackets depends on the failure, so just the fixed text before and
        // after it is compared.
        EXPECT_EQ(text.rfind("Could not send feedback (", 0), 0u) << text;
        const std::string tail = ").\r\nPlease check your internet connection and try again.";
        // The sizes are unsigned: a text shorter than the tail would make the subtraction below
        // wrap round to a huge position, and substr would throw.
        ASSERT_GT(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
        // Passing the box's own text makes that comparison trivially true; the call is for the
        // other checks, on the kind of box, the status line and the kept message.
        ExpectFailureKeepingText(text);
    }
    // None of the exchanges got as far as a request, not even the one that reached the real server
    // without trusting it.
    EXPECT_EQ(server_.CountOf(kPath), 0);
}

// The one limit works in two ways. Silence for 500 ms ends the stalled reply. The trickle breaks
// its silence every 100 ms and would never trip that rule, so the total of 3000 ms has to end it,
// and the expected reasons tell the two apart.
TEST_F(FeedbackPost, AStalledOrTricklingReplyEndsInTheFailureBox) {
    // The stalled reply comes long after any limit; the trickle sends a piece every 100 ms, far
    // more often than its limit, which a loaded machine's pauses do not reach.
    struct Row {
        const char* name;
        VendorReply reply;
        int limitMs;
        std::string reason;
    } rows[] = {
        {"stalled",
         {200, R"({"ok":true})", "application/json", 600000},
         500,
         "the server sent nothing for 500 ms"},
        {"trickling without end", Repeated(" ", -1, 100), 3000,
         "the server did not finish its answer within 3000 ms"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server_.Answer(kPath, row.reply);
        SendThrough(Server(row.limitMs));
        ExpectFailureKeepingText("Could not send feedback (" + row.reason +
                                 ").\r\nPlease check your internet connection and try again.");
    }
}

TEST_F(FeedbackPost, TwoQuickPressesPostOnce) {
    server_.Answer(kPath, {200, R"({"ok":false})", "application/json"});
    FeedbackServer server = Server();
    // The window is built here because PressSendThrough would click straight away, and this test
    // needs both clicks queued first.
    form_ = std::make_unique<TFormFeedback>(
        dialogs_, [server](const std::string& body) { return PostFeedback(server, body); });
    form_->show();
    form_->EdtEmail->setText("jane@mail.co");
    form_->MemoMessage->setPlainText("Hello");
    // Queued calls wait for the event loop, so both clicks are pending before either is handled.
    // The second then arrives right behind the first, while the post is under way, and must not
    // start another.
    QMetaObject::invokeMethod(form_->BtnSend, "click", Qt::QueuedConnection);
    QMetaObject::invokeMethod(form_->BtnSend, "click", Qt::QueuedConnection);
    QCoreApplication::processEvents();
    WaitForTheReply();
    EXPECT_EQ(server_.CountOf(kPath), 1);
}

// The post runs beside the UI thread: a timer of the window's thread keeps firing while the
// server holds its answer, and the window stays in its sending state until the answer is in.
TEST_F(FeedbackPost, TheWindowKeepsWorkingWhileTheServerIsSlow) {
    server_.Answer(kPath, {200, R"({"ok":true})", "application/json", 3000});
    int ticks = 0;
    int ticksWhileHeld = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        // A tick counts once the request has reached the server and the window is still sending,
        // which leaves out the time spent connecting. form_ is null until PressSendThrough has
        // built the window.
        if (server_.CountOf(kPath) == 1 && form_ && form_->Sending()) ++ticksWhileHeld;
    });
    timer.start(10);
    PressSendThrough(Server());
    // This has to be checked before the event loop runs again, since the window leaves its sending
    // state once the reply is handled.
    EXPECT_TRUE(form_->Sending()) << "the press returns before the answer";
    EXPECT_EQ(ToStd(form_->LblStatus->text()), "Sending...");
    // The answer is held for 3000 ms and the timer fires every 10 ms, so about 300 ticks are
    // possible. Asking for five leaves ample room for a slow machine, yet a blocked UI thread
    // would give none.
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return ticksWhileHeld >= 5; }, 60000))
        << "the timer fired " << ticks << " times";
    WaitForTheReply();
    EXPECT_EQ(LastBox().text, "Your feedback has been sent. Thank you!");
    EXPECT_FALSE(form_->isVisible());
}

TEST(MainWindowFeedback, ShowsTheSameWindowAgainWithWhatWasTyped) {
    RecordingDialogs dialogs;
    TForm2 form(dialogs);
    form.SetUpdaterSettings({});
    TFormFeedback* first = nullptr;
    // The click below does not return while the modal window is open, so what happens inside it
    // has to be arranged beforehand.
    test::WhenModalOpens([&](QWidget* modal) {
        first = qobject_cast<TFormFeedback*>(modal);
        // Inside the lambda ASSERT leaves the lambda alone. first stays null then, and the same
        // check after the click ends the test.
        ASSERT_NE(first, nullptr);
        first->EdtEmail->setText("kept@mail.co");
        first->MemoMessage->setPlainText("kept message");
        first->close();
    });
    QTest::mouseClick(form.BtnFeedback, Qt::LeftButton);
    ASSERT_NE(first, nullptr);

    TFormFeedback* second = nullptr;
    std::string email, message;
    test::WhenModalOpens([&](QWidget* modal) {
        second = qobject_cast<TFormFeedback*>(modal);
        // The texts are copied while the window is open, to be compared after it has closed.
        email = ToStd(second->EdtEmail->text());
        message = ToStd(second->MemoMessage->toPlainText());
        // The second time the window is closed by Escape, the first time by close().
        QTest::keyClick(second, Qt::Key_Escape);
    });
    QTest::mouseClick(form.BtnFeedback, Qt::LeftButton);
    // The same pointer shows that closing keeps the window object, which is why the typed text is
    // still there.
    EXPECT_EQ(second, first);
    EXPECT_EQ(email, "kept@mail.co");
    EXPECT_EQ(message, "kept message");
    EXPECT_EQ(second->parentWidget(), &form) << "centred on the main window, kept with it";
}

}  // namespace
}  // namespace velmora
