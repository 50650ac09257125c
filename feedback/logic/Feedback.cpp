/*
 * Checks what the user typed, posts it as a web form and turns the server's reply into a message.
 * A press of Send runs BtnSendClick, which checks the input and builds the form body on the
 * owner's thread, then hands only that text to the worker. The reply comes back through Report to
 * ShowReply, so the view and the dialogs are used from the owner's thread alone. FSending stays
 * true for the whole round and keeps a second one from starting.
 */
#include "feedback/logic/Feedback.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <utility>

#include "core/JsonReply.h"
#include "core/Text.h"
#include "core/Version.h"
#include "platform/system_info.h"

namespace velmora {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Needs a part that is not empty, because front() and back() are undefined on an empty string;
// IsValidEmail refuses an empty side of the "@" before it calls this.
bool DotRulesBroken(const std::string& part) {
    return part.front() == '.' || part.back() == '.' || part.find("..") != std::string::npos;
}

// Labels of letters, digits, "-" and "_", 1 to 63 long, no "-" at a label's start or end.
bool LabelsValid(const std::string& domain) {
    size_t length = 0;
    for (size_t i = 0; i < domain.size(); ++i) {
        char c = domain[i];
        if (c == '.') {
            if (length == 0 || length > 63) return false;
            length = 0;
            continue;
        }
        ++length;
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '-' && c != '_') return false;
        // length is 1 on a label's first character, and a following dot or the end of the domain
        // marks its last, so "-a.com" and "a-.com" fail while "a-b.com" passes.
        if (c == '-' && (length == 1 || i + 1 == domain.size() || domain[i + 1] == '.'))
            return false;
    }
    return length > 0;
}

// The example domains reserved for documentation, and the ones people type into made-up
// addresses.
const char* const kPlaceholderDomains[] = {"example.com", "example.net", "example.org",
                                           "test.com",    "domain.com",  "yourdomain.com"};

const char* const kSpecialUseSuffixes[] = {".local", ".invalid", ".test"};

}  // namespace

// IsValidEmail lowers the address's domain before comparing, so an entry with a capital would
// never match.
const std::vector<std::string> DisposableDomains = {
    "mailinator.com",
    "mailinator.net",
    "mailinator2.com",
    "notmailinator.com",
    "guerrillamail.com",
    "guerrillamail.net",
    "guerrillamail.org",
    "guerrillamail.biz",
    "guerrillamail.de",
    "guerrillamail.info",
    "guerrillamailblock.com",
    "sharklasers.com",
    "grr.la",
    "pokemail.net",
    "spam4.me",
    "10minutemail.com",
    "10minutemail.net",
    "10minutemail.co.uk",
    "temp-mail.org",
    "temp-mail.io",
    "yopmail.com",
    "yopmail.fr",
    "yopmail.net",
    "trashmail.com",
    "trashmail.net",
    "trashmail.de",
    "trashmail.me",
    "trash-mail.com",
    "throwawaymail.com",
    "getnada.com",
    "maildrop.cc",
    "mailnesia.com",
    "dispostable.com",
    "fakeinbox.com",
    "mintemail.com",
    "mytemp.email",
    "tempail.com",
    "tempr.email",
    "discard.email",
    "emailondeck.com",
    "mohmal.com",
    "burnermail.io",
    "mailcatch.com",
    "spamgourmet.com",
    "spambox.us",
    "mailnull.com",
    "jetable.org",
    "incognitomail.org",
    "mailexpire.com",
    "spamex.com",
    "tempinbox.com",
    "33mail.com",
    "moakt.com",
    "harakirimail.com",
    "mailpoof.com",
    "getairmail.com",
    "emailfake.com",
    "fakemail.net",
    "throwam.com",
    "inboxkitten.com",
    "mailforspam.com",
    "meltmail.com",
    "mailmetrash.com",
    "wegwerfmail.de",
    "wegwerfmail.net",
    "einrot.com",
    "sogetthis.com",
    "spamherelots.com",
    "binkmail.com",
    "bobmail.info",
    "suremail.info",
    "zippymail.info",
    "tradermail.info",
    "crazymailing.com",
};

std::string TrimControls(const std::string& text) {
    // Without the cast, the bytes of UTF-8 letters, 128 and up, would be negative where char is
    // signed and would be trimmed as controls.
    auto isControl = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    auto first = std::find_if_not(text.begin(), text.end(), isControl);
    auto last = std::find_if_not(text.rbegin(), text.rend(), isControl).base();
    // In a text of controls only, first stops at the end and last at the beginning, so the test
    // fails and the result is empty.
    return first < last ? std::string(first, last) : std::string();
}

bool IsValidEmail(const std::string& address) {
    const std::string email = TrimControls(address);
    if (email.empty()) return false;
    if (email.find_first_of("\t\n\r \"(),;<>[]\\") != std::string::npos) return false;
    size_t at = email.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == email.size()) return false;
    if (email.find('@', at + 1) != std::string::npos) return false;
    const std::string local = email.substr(0, at);
    const std::string domain = email.substr(at + 1);
    if (DotRulesBroken(local) || DotRulesBroken(domain)) return false;
    if (!LabelsValid(domain)) return false;
    if (domain.size() > 253) return false;
    size_t lastDot = domain.rfind('.');
    if (lastDot == std::string::npos) return false;
    const std::string top = domain.substr(lastDot + 1);
    if (top.size() < 2 || !std::all_of(top.begin(), top.end(), IsAsciiLetter)) return false;

    const std::string lower = AsciiLower(domain);
    for (const char* placeholder : kPlaceholderDomains) {
        if (lower == placeholder) return false;
    }
    for (const char* suffix : kSpecialUseSuffixes) {
        if (EndsWith(lower, suffix)) return false;
    }
    for (const auto& disposable : DisposableDomains) {
        // The added dot catches subdomains without catching longer names: "x.yopmail.com" is
        // refused, "myyopmail.com" is not.
        if (lower == disposable || EndsWith(lower, "." + disposable)) return false;
    }
    return true;
}

std::string AppVersionText() {
    std::string version = FileVersionText();
    return version.empty() ? "0.0.0.0" : version;
}

std::string WindowsVersionText() { return platform::OsVersionText(); }

// The machine id is the HMAC-SHA256 key over a fixed message, so the same id always gives the same
// code. Changing the message would change the code of every machine.
std::string MachineCode() {
    static const char kMessage[] = "velmora-feedback";
    const std::string key = platform::MachineId();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // sizeof counts the closing zero byte of the literal, hence the minus 1. The digest is 32
    // bytes long, which makes 64 hex digits.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(kMessage), sizeof kMessage - 1, digest, &length);
    return HexText(digest, length);
}

std::string FormEncode(const std::string& text) {
    // The blank is kept through the encoding, so that every blank left afterwards is one of the
    // text's own.
    std::string encoded = PercentEncode(text, "!$'()*-.@_ ");
    // A "+" in the text has already become "%2B", so the two cannot be confused: "a b+c" gives
    // "a+b%2Bc".
    std::replace(encoded.begin(), encoded.end(), ' ', '+');
    return encoded;
}

// Names and values are encoded before they are joined, so an "&" or "=" inside one cannot pass for
// a separator: ("a", "1&2") and ("b", "x y") give "a=1%262&b=x+y".
std::string FormBody(const std::vector<FormField>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        body += FormEncode(name) + "=" + FormEncode(value);
    }
    return body;
}

// Searches the text instead of parsing it: { "OK" : true } becomes {"ok":true}, which holds the
// marker. Only spaces are dropped, not tabs or line breaks.
bool IsSuccessReply(const std::string& reply) {
    std::string squeezed;
    std::copy_if(reply.begin(), reply.end(), std::back_inserter(squeezed),
                 [](char c) { return c != ' '; });
    return AsciiLower(squeezed).find("\"ok\":true") != std::string::npos;
}

std::string ExtractServerError(const std::string& reply) {
    const nlohmann::json json = ParseJsonReply(reply);
    return json.is_object() ? MemberText(json, "error") : std::string();
}

Result<std::string> PostFeedback(const FeedbackServer& server, const std::string& body) {
    if (server.origin.empty()) return Failure{"Couldn't connect to server", true};
    http::Client client(server.client);
    http::Request request;
    request.method = http::Method::PostForm;
    request.url = server.origin + "/vozivuze/feedback";
    request.formBody = body;
    request.headers = {"Content-Type: application/x-www-form-urlencoded; charset=utf-8",
                       "Accept: application/json"};
    request.maxBody = kMaxReplyBytes;
    Result<http::Response> response = client.Send(request);
    if (!response) return response.Fail();
    // The empty text counts as a completed request, in which ShowReply finds neither the marker
    // nor an error, so it shows the general failure. A body of exactly 65536 bytes still passes.
    if (response->body.size() > kMaxReplyBytes) return std::string();
    return std::move(response->body);
}

// Stops at the first problem, in the order message, missing address, malformed address, and puts
// the focus on the field to correct.
bool FeedbackSender::InputAccepted() {
    auto refuse = [this](const char* text) {
        FDialogs.ShowMessage({MsgKind::Information, text, kOk});
        return false;
    };
    if (TrimControls(FView.MessageText()).empty()) {
        refuse("Please type your message before sending.");
        FView.FocusMessage();
        return false;
    }
    std::string email = TrimControls(FView.EmailText());
    if (email.empty()) {
        refuse("Please enter your email address so we can reply to you.");
        FView.FocusEmail();
        return false;
    }
    if (!IsValidEmail(email)) {
        refuse("That email address does not look valid - please check it.");
        FView.FocusEmail();
        return false;
    }
    return true;
}

// The view offers no name, so the address fills "name" too. Both texts are trimmed as in
// InputAccepted, so what is posted is what was checked.
std::vector<FormField> FeedbackSender::Fields() const {
    const std::string email = TrimControls(FView.EmailText());
    return {{"name", email},
            {"email", email},
            {"message", TrimControls(FView.MessageText())},
            {"ver", AppVersionText()},
            {"os", WindowsVersionText()},
            {"mc", MachineCode()},
            {"src", "Morvexa"}};
}

void FeedbackSender::BtnSendClick() {
    if (FSending || !InputAccepted()) return;
    FSending = true;
    FView.SetButtonsEnabled(false);
    FView.SetStatus("Sending...");
    // The capture is evaluated here, on the owner's thread, so the worker never reads the view.
    // FPost outlives the work, because FWorker is destroyed first and waits for it.
    FWorker.Run([this, body = FormBody(Fields())] {
        Result<std::string> reply = FPost(body);
        FWorker.Report([this, reply = std::move(reply)] { ShowReply(reply); });
    });
}

// Tells a failed request, a success and a refusal by the server apart. A refusal with the error
// "too long" reads "Could not send feedback: too long."
void FeedbackSender::ShowReply(const Result<std::string>& reply) {
    if (!reply) {
        FView.SetStatus("Send failed.");
        FDialogs.ShowMessage({MsgKind::Warning,
                              "Could not send feedback (" + reply.Error() +
                                  ").\r\nPlease check your internet connection and try again.",
                              kOk});
    } else if (IsSuccessReply(*reply)) {
        FView.SetStatus("Sent. Thank you!");
        FDialogs.ShowMessage(
            {MsgKind::Information, "Your feedback has been sent. Thank you!", kOk});
        FView.ClearAndClose();
    } else {
        FView.SetStatus("Send failed.");
        const std::string error = ExtractServerError(*reply);
        FDialogs.ShowMessage(
            {MsgKind::Warning,
             error.empty()
                 ? "Could not send feedback. Please check your internet connection and try again."
                 : "Could not send feedback: " + error + ".",
             kOk});
    }
    // Cleared only after the message box and ClearAndClose, so a click handled while the box is
    // open cannot start another send.
    FSending = false;
    FView.SetButtonsEnabled(true);
}

}  // namespace velmora
