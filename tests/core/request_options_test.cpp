// The request headers of a conversion: the cookie file, which cookies go where, the headers given
// and their refusals.

#include <gtest/gtest.h>

#include "core/RequestOptions.h"
#include "tests/support/TestSupport.h"

namespace velmora {
namespace {

using test::TempFolder;
using test::WriteFile;

// A cookie file as a browser exports it: comments, a #HttpOnly_ line, an empty value.
constexpr const char* kCookies =
    "# Netscape HTTP Cookie File\n"
    "# https://curl.se/docs/http-cookies.html\n"
    "\n"
    ".example.com\tTRUE\t/\tFALSE\t0\twide\t1\r\n"
    "cdn.example.com\tFALSE\t/\tFALSE\t0\thost\t2\n"
    "example.com\tFALSE\t/video\tFALSE\t0\tpath\t3\n"
    ".example.com\tTRUE\t/\tTRUE\t0\tsecure\t4\n"
    ".example.com\tTRUE\t/\tFALSE\t1\texpired\t5\n"
    "#HttpOnly_.example.com\tTRUE\t/\tFALSE\t4102444800\tonly\t6\n"
    ".example.com\tTRUE\t/video/hd\tFALSE\t0\tdeep\t7\n"
    ".example.com\tTRUE\t/\tFALSE\t0\tempty\t\n";

// The headers of a conversion of `address`.
RequestHeaders Made(const RequestOptions& options,
                    const std::string& address = "https://cdn.example/index.m3u8") {
    // A failed Make is recorded with EXPECT because a function that returns a value cannot use
    // ASSERT. The test then goes on with default-made headers.
    Result<RequestHeaders> made = RequestHeaders::Make(options, address);
    EXPECT_TRUE(made) << made.Error();
    return made ? *made : RequestHeaders();
}

// The value of the header `name` in `lines`; "-" when there is none.
std::string HeaderOf(const std::vector<std::string>& lines, const std::string& name) {
    // "-" keeps a missing header apart from one with an empty value.
    std::string found = "-";
    for (const std::string& line : lines) {
        // rfind from position 0 is a prefix test, and it is case-sensitive: "User-Agent" does not
        // find a "user-agent" line. The 2 skips the colon and the blank. With several matches the
        // last one wins.
        if (line.rfind(name + ": ", 0) == 0) found = line.substr(name.size() + 2);
    }
    return found;
}

// Cookies with longer paths come first, and equal paths keep the file's order: /video/hd gives
// deep, /video gives path, then the "/" cookies follow. A FALSE in the second field limits a
// cookie to the exact host, so a.cdn.example.com does not get host=2. The path /video matches
// itself and what lies below it, but not /videos. An expiry of 0 means no expiry, while 1 is long
// past, so expired is not sent. secure goes out over https alone, and the #HttpOnly_ line is a
// cookie, not a comment.
TEST(RequestHeaders, EachCookieGoesWhereItsDomainAndPathMatch) {
    TempFolder folder("cookies");
    WriteFile(folder / "cookies.txt", kCookies);
    RequestOptions options;
    options.cookieFile = folder / "cookies.txt";
    const RequestHeaders headers = Made(options);
    struct Row {
        const char* url;
        std::string cookie;
    } rows[] = {
        {"http://example.com/", "wide=1; only=6; empty="},
        {"http://cdn.example.com/a.ts", "wide=1; host=2; only=6; empty="},
        {"http://a.cdn.example.com/a.ts", "wide=1; only=6; empty="},
        {"https://EXAMPLE.com:8443/video/hd/x.ts?t=1",
         "deep=7; path=3; wide=1; secure=4; only=6; empty="},
        {"http://example.com/video", "path=3; wide=1; only=6; empty="},
        {"http://example.com/videos/a.ts", "wide=1; only=6; empty="},
        {"http://user@example.com", "wide=1; only=6; empty="},
        {"http://badexample.com/", "-"},
        {"http://example.com.evil/", "-"},
    };
    // One set of headers serves all rows, so the choice of cookies is made anew in For, by the
    // address it is given.
    for (const auto& row : rows) {
        std::vector<std::string> lines = headers.For(row.url);
        EXPECT_EQ(HeaderOf(lines, "Cookie"), row.cookie) << row.url;
    }
}

// A cookie for a domain is never one for an IP address's tail: ".0.0.1" is no domain of
// 127.0.0.1.
TEST(RequestHeaders, AnIpAddressGetsOnlyItsOwnCookies) {
    TempFolder folder("ip cookies");
    WriteFile(folder / "cookies.txt",
              ".0.0.1\tTRUE\t/\tFALSE\t0\ttail\t1\n"
              "127.0.0.1\tFALSE\t/\tFALSE\t0\town\t2\n"
              ".127.0.0.1\tTRUE\t/\tFALSE\t0\tdotted\t3\n"
              ".example.com\tTRUE\t/\tFALSE\t0\tname\t4\n"
              "::1\tFALSE\t/\tFALSE\t0\tsix\t5\n");
    RequestOptions options;
    options.cookieFile = folder / "cookies.txt";
    const RequestHeaders headers = Made(options);
    struct Row {
        const char* url;
        std::string cookie;
    } rows[] = {
        {"http://127.0.0.1:8080/a.m3u8", "own=2; dotted=3"},
        {"http://10.0.0.1/a.m3u8", "-"},
        {"http://[::1]:8080/a.m3u8", "six=5"},
        {"http://cdn.example.com/a.m3u8", "name=4"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(HeaderOf(headers.For(row.url), "Cookie"), row.cookie) << row.url;
}

// The headers given go to the origin of the address given, scheme, host and port alike; any
// other gets of them only a User-Agent and a Referer.
TEST(RequestHeaders, GivenHeadersGoOnlyToTheAddresssOrigin) {
    RequestOptions options;
    options.headers = {"Authorization: Bearer s3cret", "X-Api-Key: k3y", "Referer: https://r/",
                       "User-Agent: Player/3"};
    // The capitals in the host are deliberate: hosts are compared without regard to case.
    const RequestHeaders headers = Made(options, "https://Media.Example/live/index.m3u8");
    struct Row {
        const char* url;
        bool origin;
    } rows[] = {
        {"https://media.example/live/seg1.ts", true}, {"https://MEDIA.example:443/key.bin", true},
        {"http://media.example/live/seg1.ts", false}, {"https://media.example:8443/seg1.ts", false},
        {"https://cdn.example/seg1.ts", false},       {"https://media.example.evil/seg1.ts", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        const std::vector<std::string> lines = headers.For(row.url);
        // The two private headers must be absent for other origins, not merely empty, which is
        // what "-" checks.
        EXPECT_EQ(HeaderOf(lines, "Authorization"), row.origin ? "Bearer s3cret" : "-");
        EXPECT_EQ(HeaderOf(lines, "X-Api-Key"), row.origin ? "k3y" : "-");
        EXPECT_EQ(HeaderOf(lines, "Referer"), "https://r/");
        EXPECT_EQ(HeaderOf(lines, "User-Agent"), "Player/3");
    }
}

// Names are matched without regard to case, so the given "user-agent" removes the default
// User-Agent, yet it is sent in the spelling given. Comparing the whole list also fixes the order,
// the referer option first and then the given headers as listed, and shows that no line is sent
// twice.
TEST(RequestHeaders, GivenHeadersReplaceTheirNamesakes) {
    RequestOptions options;
    options.referer = "https://site.example/watch";
    options.headers = {"X-Token: t1", "user-agent: Player/3"};
    std::vector<std::string> lines = Made(options).For("https://cdn.example/a.m3u8");
    EXPECT_EQ(lines, (std::vector<std::string>{"Referer: https://site.example/watch", "X-Token: t1",
                                               "user-agent: Player/3"}));
    // Without options the default agent is sent. It is compared with DefaultUserAgent() itself,
    // and the next check fixes just the start of that text, so a new version number does not break
    // the test.
    EXPECT_EQ(HeaderOf(Made({}).For("http://h/"), "User-Agent"), DefaultUserAgent());
    EXPECT_EQ(DefaultUserAgent().rfind("Velmora/", 0), 0u);
    RequestOptions agent;
    agent.userAgent = "Agent/1";
    EXPECT_EQ(HeaderOf(Made(agent).For("http://h/"), "User-Agent"), "Agent/1");
}

// Make is where bad input is refused, before any address is asked for. Control characters matter
// because a line break inside a value would start a header of its own, as "Host: evil" would here.
TEST(RequestHeaders, RefusesWhatCannotBeSent) {
    TempFolder folder("bad cookies");
    WriteFile(folder / "notes.txt", "# Netscape HTTP Cookie File\nexample.com\tTRUE\t/\n");
    // The CR LF ends the first cookie after its value b, so the c is read as a line of its own,
    // with one field in place of seven.
    WriteFile(folder / "split.txt", "example.com\tTRUE\t/\tFALSE\t0\ta\tb\r\nc\n");
    // In a Cookie header ";" separates cookies, so this value would reach the server as two: a=b
    // and admin=1.
    WriteFile(folder / "semicolon.txt", "# c\nexample.com\tTRUE\t/\tFALSE\t0\ta\tb; admin=1\n");
    // 1 << 20 is 1,048,576 bytes, far over the 4096 that the expected message names.
    WriteFile(folder / "huge.txt",
              "example.com\tTRUE\t/\tFALSE\t0\tbig\t" + std::string(1 << 20, 'x') + "\n");
    struct Row {
        const char* name;
        RequestOptions options;
        std::string failure;
    } rows[] = {
        {"no colon", {{"X-Token t1"}, "", "", ""}, "a header is \"Name: value\": X-Token t1"},
        {"a blank in the name", {{"X Token: t1"}, "", "", ""}, "a header is \"Name: value\""},
        {"a line break in the value",
         {{"X-Token: t1\r\nHost: evil"}, "", "", ""},
         "the header X-Token holds a control character"},
        {"a line break in the referer",
         {{}, "https://a/\nX: y", "", ""},
         "the header Referer holds a control character"},
        {"no such cookie file", {{}, "", "", folder / "gone.txt"}, "cannot read the cookie file"},
        {"not a cookie file", {{}, "", "", folder / "notes.txt"}, "line 2"},
        {"a line of three fields", {{}, "", "", folder / "split.txt"}, "line 2"},
        {"a value holding \";\"",
         {{}, "", "", folder / "semicolon.txt"},
         "the cookie a holds \";\" (line 2)"},
        {"a value of 1 MB",
         {{}, "", "", folder / "huge.txt"},
         "the cookie big is longer than 4096 bytes (line 1)"},
    };
    for (const auto& row : rows) {
        Result<RequestHeaders> made = RequestHeaders::Make(row.options, "https://cdn.example/");
        // Error() is read next and makes sense for a failure alone, so a success has to end the
        // test here.
        ASSERT_FALSE(made) << row.name;
        // Looking for a part of the message leaves room for details that vary, such as the
        // temporary folder's path.
        EXPECT_NE(made.Error().find(row.failure), std::string::npos)
            << row.name << ": " << made.Error();
    }
}

// Scheme and host come back in lower case, and the user and password, the query, the fragment and
// the IPv6 brackets are dropped. A missing path becomes "/", even when a query follows the port
// directly. A missing port stays empty and is not filled in with the scheme's default. Text that
// is no address gives four empty parts, the path included, so an empty path marks a failed split.
TEST(SplitAddress, HostPortAndPath) {
    struct Row {
        const char* url;
        AddressParts parts;
    } rows[] = {
        {"HTTPS://User:pw@Host.Example:8443/a/b.m3u8?x=1#f",
         {"https", "host.example", "8443", "/a/b.m3u8"}},
        {"http://[::1]:8080?x", {"http", "::1", "8080", "/"}},
        {"http://[::1]/v", {"http", "::1", "", "/v"}},
        {"http://h", {"http", "h", "", "/"}},
        {"no address", {"", "", "", ""}},
    };
    for (const auto& row : rows) {
        AddressParts parts = SplitAddress(row.url);
        EXPECT_EQ(parts.scheme, row.parts.scheme) << row.url;
        EXPECT_EQ(parts.host, row.parts.host) << row.url;
        EXPECT_EQ(parts.port, row.parts.port) << row.url;
        EXPECT_EQ(parts.path, row.parts.path) << row.url;
    }
}

}  // namespace
}  // namespace velmora
