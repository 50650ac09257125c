#pragma once
// What a conversion's requests carry besides the address: headers given by the user (Referer,
// Cookie, User-Agent and any other), and cookies from a browser's cookie file, each sent only
// where its domain and path match. The mirror's transfers and ffmpeg both take their headers
// from here, so that every request of a conversion carries the same. Nothing here writes a
// header anywhere: they live in memory for the conversion only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Result.h"

namespace velmora {

// The request options as the user gives them (the command line, the main window's dialog).
struct RequestOptions {
    std::vector<std::string> headers;  // "Name: value", sent as given
    std::string referer;               // empty: none
    std::string userAgent;             // empty: DefaultUserAgent()
    std::string cookieFile;            // a Netscape cookie file; empty: none
};

// "Velmora/VERSION" ("Velmora" for a build without a version).
std::string DefaultUserAgent();

// Whether `line` is a header that can be sent: "Name: value", the name an HTTP token, the value
// without line breaks or other control characters.
Result<void> CheckHeader(std::string_view line);

// One line of a Netscape cookie file.
struct Cookie {
    std::string domain;  // lower-case, without the leading dot
    bool subdomains = false;
    std::string path;
    bool secure = false;
    std::int64_t expires = 0;  // seconds since 1970; 0: a session cookie
    std::string name;
    std::string value;
};

// The cookies of a Netscape cookie file's text (browsers' and curl's export, "#HttpOnly_"
// lines included); a line that is not seven fields apart by tabs makes it fail, naming the line.
Result<std::vector<Cookie>> ReadCookies(std::string_view text);

// The scheme, host, port and path of an absolute http(s) address: the scheme and host
// lower-case, the host without user, port or IPv6 brackets, the port as written (empty when the
// address names none), the path "/" when empty, without query or fragment.
struct AddressParts {
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
};
AddressParts SplitAddress(std::string_view url);

// The headers of one conversion, made once from its RequestOptions.
class RequestHeaders {
public:
    // Reads the cookie file; fails when it cannot be read or is not a cookie file, or when a
    // header cannot be sent.
    static Result<RequestHeaders> Make(const RequestOptions& options);
    // No options: the default User-Agent alone.
    RequestHeaders() = default;

    // The header lines of a request of `url`: User-Agent, Referer, a Cookie line with the cookies
    // whose domain and path match (secure ones over https only, expired ones never; longer paths
    // first), then the headers given, each of which replaces an earlier line of its name.
    std::vector<std::string> For(std::string_view url) const;

    const std::string& UserAgent() const { return userAgent_; }
    const std::string& Referer() const { return referer_; }
    const std::vector<std::string>& Given() const { return given_; }
    // The cookies in the Set-Cookie form, one a line, with their domain and path, for ffmpeg's
    // -cookies when it reads `url` (it sends each where its domain and path match). ffmpeg 5.1
    // compares a cookie's domain with the host and port of a request whose address names a
    // port, so each domain then carries the port of `url`; and it sends a secure cookie over
    // http too, so secure cookies are left out unless `url` is https.
    std::string SetCookieLines(std::string_view url) const;

private:
    std::string userAgent_ = DefaultUserAgent();
    std::string referer_;
    std::vector<std::string> given_;
    std::vector<Cookie> cookies_;
};

}  // namespace velmora
