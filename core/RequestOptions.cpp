/*
 * Turns the user's request options into the header lines sent to each address.
 * RequestHeaders::Make checks the headers with CheckHeader, reads the cookie file through
 * ReadCookies and notes the origin of the address given; one failure refuses the whole set. For
 * then builds the lines afresh for each address, choosing cookies by domain, path, scheme and
 * expiry, and holding most given headers back from other origins. It relies on Make's checks and
 * makes none of its own.
 */
#include "core/RequestOptions.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/Text.h"
#include "core/Version.h"

namespace velmora {
namespace {

bool IsTokenChar(char c) {
    // The cast is needed because std::isalnum is undefined for a negative char, which a byte above
    // 0x7F can be.
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The name of a header line, lower-case.
std::string NameOf(std::string_view line) {
    return AsciiLower(std::string(line.substr(0, line.find(':'))));
}

// Empty fields are kept so that positions stay fixed: two tabs in a row give an empty field
// between them. The views point into the text of `line`, which must outlive them.
std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    while (true) {
        std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

// Whether `host` is an IPv4 or IPv6 address rather than a name.
bool IsIpAddress(const std::string& host) {
    // SplitAddress has already taken the port off, so a colon left in the host means IPv6.
    return host.find(':') != std::string::npos ||
           (!host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
               return c == '.' || std::isdigit(static_cast<unsigned char>(c));
           }));
}

// RFC 6265, section 5.1.3: an IP address matches only itself.
bool DomainMatches(const Cookie& cookie, const std::string& host) {
    if (host == cookie.domain) return true;
    // The added dot keeps the match at the edge of a label: a cookie of example.com goes to
    // a.example.com but not to badexample.com.
    return cookie.subdomains && !IsIpAddress(host) && host.size() > cookie.domain.size() &&
           EndsWith(host, "." + cookie.domain);
}

// "scheme://host:port" of an address, the port its scheme's own when it names none.
std::string OriginOf(std::string_view url) {
    const AddressParts address = SplitAddress(url);
    std::string port = address.port;
    if (port.empty()) port = address.scheme == "https" ? "443" : "80";
    return address.scheme + "://" + address.host + ":" + port;
}

// Why a cookie of line `number` cannot be sent; empty when it can.
std::string CookieMistake(const Cookie& cookie, int number) {
    const std::string line = " (line " + std::to_string(number) + ")";
    if ((cookie.name + cookie.value).find(';') != std::string::npos)
        return "the cookie " + cookie.name.substr(0, 64) + " holds \";\"" + line;
    // Name and value count together, and exactly kMostCookieBytes still passes. The message shows
    // at most 64 bytes of the name.
    if (cookie.name.size() + cookie.value.size() > kMostCookieBytes)
        return "the cookie " + cookie.name.substr(0, 64) + " is longer than " +
               std::to_string(kMostCookieBytes) + " bytes" + line;
    return {};
}

// RFC 6265, section 5.1.4.
bool PathMatches(const std::string& cookiePath, const std::string& path) {
    if (!StartsWith(path, cookiePath)) return false;
    // "/docs" covers "/docs" and "/docs/a" but not "/docsearch". The index is in range, as `path`
    // begins with the cookie's path and is longer by then.
    return path.size() == cookiePath.size() || EndsWith(cookiePath, "/") ||
           path[cookiePath.size()] == '/';
}

}  // namespace

std::string DefaultUserAgent() {
    std::string version = FileVersionText();
    return version.empty() ? "Velmora" : "Velmora/" + version;
}

Result<void> CheckHeader(std::string_view line) {
    std::size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    // std::all_of is true for an empty name, so that case has its own test.
    if (colon == std::string_view::npos || name.empty() ||
        !std::all_of(name.begin(), name.end(), IsTokenChar))
        return Failure{"a header is \"Name: value\": " + std::string(line)};
    for (char c : line.substr(colon + 1)) {
        // A line break would begin another header. The cast keeps bytes from 0x80 up, such as
        // UTF-8 text, from comparing as negative and being refused.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
            return Failure{"the header " + std::string(name) + " holds a control character"};
    }
    return {};
}

Result<std::vector<Cookie>> ReadCookies(std::string_view text) {
    std::vector<Cookie> cookies;
    std::istringstream lines{std::string(text)};
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string_view rest = line;
        // Tested before the plain "#", or these cookies would be skipped as comments.
        if (StartsWith(rest, "#HttpOnly_")) {
            rest.remove_prefix(10);
        } else if (StartsWith(rest, "#") || Trim(line).empty()) {
            continue;
        }
        std::vector<std::string_view> fields = SplitTabs(rest);
        if (fields.size() == 6) fields.emplace_back();  // an empty value
        if (fields.size() != 7 || fields[0].empty() || fields[5].empty())
            return Failure{"not a Netscape cookie file (line " + std::to_string(number) + ")"};
        Cookie cookie;
        cookie.domain = AsciiLower(std::string(fields[0]));
        // The dot goes because DomainMatches adds its own; whether subdomains match is decided by
        // the second field alone.
        if (StartsWith(cookie.domain, ".")) cookie.domain.erase(0, 1);
        cookie.subdomains = fields[1] == "TRUE";
        cookie.path = fields[2].empty() ? "/" : std::string(fields[2]);
        cookie.secure = fields[3] == "TRUE";
        cookie.expires = std::strtoll(std::string(fields[4]).c_str(), nullptr, 10);
        cookie.name = fields[5];
        cookie.value = fields[6];
        if (std::string mistake = CookieMistake(cookie, number); !mistake.empty())
            return Failure{mistake};
        cookies.push_back(std::move(cookie));
    }
    return cookies;
}

AddressParts SplitAddress(std::string_view url) {
    AddressParts parts;
    std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return parts;
    parts.scheme = AsciiLower(std::string(url.substr(0, schemeEnd)));
    url.remove_prefix(schemeEnd + 3);
    // The authority is cut off before "@" is looked for, so that one in the path or query is not
    // taken for the end of the user part.
    std::size_t end = url.find_first_of("/?#");
    std::string_view authority = url.substr(0, end);
    url.remove_prefix(end == std::string_view::npos ? url.size() : end);
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    // In "[::1]:8080" the search for the port's colon starts at the bracket, past the colons of
    // the address: the port is "8080" and the host "::1".
    std::size_t hostEnd = StartsWith(authority, "[") ? authority.find(']') : 0;
    std::size_t colon = authority.find(':', hostEnd == std::string_view::npos ? 0 : hostEnd);
    if (colon != std::string_view::npos) parts.port = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
    if (StartsWith(authority, "[")) authority = authority.substr(1, authority.find(']') - 1);
    parts.host = AsciiLower(std::string(authority));
    std::string_view path = url.substr(0, url.find_first_of("?#"));
    parts.path = path.empty() ? "/" : std::string(path);
    return parts;
}

Result<RequestHeaders> RequestHeaders::Make(const RequestOptions& options,
                                            std::string_view address) {
    RequestHeaders made;
    made.origin_ = OriginOf(address);
    if (!options.userAgent.empty()) made.userAgent_ = options.userAgent;
    made.referer_ = options.referer;
    // Without a referer its line has an empty value, which CheckHeader accepts; For leaves that
    // line out.
    for (const std::string& line :
         {"User-Agent: " + made.userAgent_, "Referer: " + made.referer_}) {
        if (Result<void> checked = CheckHeader(line); !checked) return checked.Fail();
    }
    for (const std::string& line : options.headers) {
        if (Result<void> checked = CheckHeader(line); !checked) return checked.Fail();
    }
    made.given_ = options.headers;
    if (options.cookieFile.empty()) return made;
    std::ifstream file(options.cookieFile, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    // A file that did not open has failed here. An empty one sets the failure on `text` instead,
    // and simply gives no cookies.
    if (!file) return Failure{"cannot read the cookie file " + options.cookieFile};
    Result<std::vector<Cookie>> cookies = ReadCookies(text.str());
    if (!cookies) return Failure{options.cookieFile + ": " + cookies.Error()};
    for (const Cookie& cookie : *cookies) {
        // Checked as the header it will become, so a control character in a name or value fails
        // here and not at a later request.
        if (Result<void> checked = CheckHeader("Cookie: " + cookie.name + "=" + cookie.value);
            !checked)
            return Failure{options.cookieFile + ": " + checked.Error()};
    }
    made.cookies_ = std::move(*cookies);
    return made;
}

std::vector<std::string> RequestHeaders::For(std::string_view url) const {
    std::vector<std::string> lines{"User-Agent: " + userAgent_};
    if (!referer_.empty()) lines.push_back("Referer: " + referer_);
    const AddressParts address = SplitAddress(url);
    const std::int64_t now = std::time(nullptr);
    std::vector<const Cookie*> sent;
    for (const Cookie& cookie : cookies_) {
        if (DomainMatches(cookie, address.host) && PathMatches(cookie.path, address.path) &&
            (!cookie.secure || address.scheme == "https") &&
            (cookie.expires == 0 || cookie.expires > now))
            sent.push_back(&cookie);
    }
    // The stable sort keeps cookies with paths of equal length in the file's order.
    std::stable_sort(sent.begin(), sent.end(), [](const Cookie* a, const Cookie* b) {
        return a->path.size() > b->path.size();
    });
    std::string cookieLine;
    for (const Cookie* cookie : sent)
        cookieLine += (cookieLine.empty() ? "" : "; ") + cookie->name + "=" + cookie->value;
    if (!cookieLine.empty()) lines.push_back("Cookie: " + cookieLine);
    const bool origin = OriginOf(url) == origin_;
    for (const std::string& given : given_) {
        const std::string name = NameOf(given);
        if (!origin && name != "user-agent" && name != "referer") continue;
        // Earlier lines of the same name go first, so a given "Cookie" replaces the one built from
        // the file, and of two given headers with one name the later stays.
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [&](const std::string& line) { return NameOf(line) == name; }),
                    lines.end());
        lines.push_back(given);
    }
    return lines;
}

}  // namespace velmora
