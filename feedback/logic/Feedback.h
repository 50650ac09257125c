#pragma once
// Feedback to the maker: the address check, the form that is posted, the judgement of the
// reply, and the Send action, free of widgets. The window reaches it through FeedbackView.

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/Result.h"
#include "core/Worker.h"
#include "http/HttpClient.h"
#include "platform/dialogs.h"

namespace velmora {

// The throw-away mail services whose addresses are refused, lower case.
extern const std::vector<std::string> DisposableDomains;

// True when the address is acceptable for a reply.
bool IsValidEmail(const std::string& address);

// Removes leading and trailing characters with codes up to 32.
std::string TrimControls(const std::string& text);

// The program's version, "0.0.0.0" when the build carries none.
std::string AppVersionText();
// The operating system, e.g. "Linux 6.1 build 0 x64".
std::string WindowsVersionText();
// A stable code of this machine that does not reveal its id: 64 lower-case hex digits.
std::string MachineCode();

// One form field; all fields are posted in order.
using FormField = std::pair<std::string, std::string>;

// Form encoding: letters, digits and ! $ ' ( ) * - . @ _ stay, a space becomes "+", every other
// byte of the UTF-8 text becomes "%XX".
std::string FormEncode(const std::string& text);
std::string FormBody(const std::vector<FormField>& fields);

// True when the reply, without spaces and in lower case, holds "ok":true.
bool IsSuccessReply(const std::string& reply);
// The top-level "error" member of a JSON object reply as text; empty when there is none.
std::string ExtractServerError(const std::string& reply);

// Where feedback is posted: the program uses the built-in vendor server, tests their own.
struct FeedbackServer {
    std::string origin = http::VendorOrigin();
    http::ClientOptions client{{}, 20000, 20000};
};

// The longest reply read; a longer one is unreadable.
inline constexpr std::size_t kMaxReplyBytes = 65536;

// Posts the form body to the server's "/vozivuze/feedback": the reply's body, whatever its
// status, or the client's failure. A reply longer than kMaxReplyBytes gives an empty body, which
// reads as an unreadable reply. A build without a vendor server fails like an unreachable one.
Result<std::string> PostFeedback(const FeedbackServer& server, const std::string& body);

// What the Send action reads from and does to the feedback window.
class FeedbackView {
public:
    virtual ~FeedbackView() = default;
    virtual std::string EmailText() const = 0;
    virtual std::string MessageText() const = 0;  // lines separated by CR LF
    virtual void SetStatus(const std::string& text) = 0;
    virtual void SetButtonsEnabled(bool enabled) = 0;
    virtual void FocusMessage() = 0;
    virtual void FocusEmail() = 0;
    // Empties both fields and closes the window.
    virtual void ClearAndClose() = 0;
};

// Posts the form body: the reply body, or why the request could not be completed. Called on a
// thread of its own.
using FeedbackPoster = std::function<Result<std::string>(const std::string& body)>;

// The Send action. The post runs on a worker, so that the window keeps painting and the rest of
// the program keeps working while the server answers; the reply is judged on the owner's thread.
class FeedbackSender {
public:
    FeedbackSender(FeedbackView& view, Dialogs& dialogs, FeedbackPoster post, Post toOwner)
        : FView(view), FDialogs(dialogs), FPost(std::move(post)), FWorker(std::move(toOwner)) {}

    void BtnSendClick();
    // From the press that passed the checks until its reply has been shown.
    bool Sending() const { return FSending; }

private:
    bool InputAccepted();
    std::vector<FormField> Fields() const;
    void ShowReply(const Result<std::string>& reply);

    FeedbackView& FView;
    Dialogs& FDialogs;
    FeedbackPoster FPost;
    bool FSending = false;
    // Last member: it goes first and waits for a post still under way.
    Worker FWorker;
};

}  // namespace velmora
