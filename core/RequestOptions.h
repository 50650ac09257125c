#pragma once
// What a conversion's requests carry besides the address: headers given by the user (Referer,
// Cookie, User-Agent and any other), and cookies from a browser's cookie file, each sent only
// where its domain and path match. The mirror's transfers and ffmpeg both take their headers
// from here, so that every request of a conversion carries the same. Nothing here writes a
// header anywhere: they live in memory for the conversion only.

#include <cstddef>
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
// lines included). It fails, naming the line, at a line that is not seven fields apart by tabs,
// a name or value holding ";" (it would add cookies to the Cookie line), or a cookie longer
// than kMostCookieBytes.
inline constexpr std::size_t kMostCookieBytes = 4096;  // name and value, as browsers keep them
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
    // header cannot be sent. `address` is the one the user gave: the headers given go to its
    // origin (scheme, host and port) only.
    static Result<RequestHeaders> Make(const RequestOptions& options, std::string_view address);
    // No options: the default User-Agent alone.
    RequestHeaders() = default;

    // The header lines of a request of `url`: User-Agent, Referer, a Cookie line with the cookies
    // whose domain and path match (secure ones over https only, expired ones never; longer paths
    // first), then the headers given, each of which replaces an earlier line of its name. A
    // request of another origin than the address's gets of the headers given only those named
    // User-Agent or Referer.
    std::vector<std::string> For(std::string_view url) const;

    const std::string& UserAgent() const { return userAgent_; }
    const std::string& Referer() const { return referer_; }
    // Whether there are headers given or cookies: what only the downloader may send.
    bool CarriesSecrets() const { return !given_.empty() || !cookies_.empty(); }

private:
    std::string userAgent_ = DefaultUserAgent();
    std::string referer_;
    std::vector<std::string> given_;
    std::vector<Cookie> cookies_;
    std::string origin_;  // "scheme://host:port" of the address given
};

}  // namespace velmora
