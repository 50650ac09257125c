#pragma once
// The test vendor server: HTTPS on 127.0.0.1 (tests/support/vendor_server.py), with a CA and a
// server certificate that openssl makes when it starts, or plain HTTP. It serves the files of a
// folder, whole or as byte ranges, and can be told, path by path, to answer otherwise; it
// records every request.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace velmora::test {

// How the server answers one path instead of serving the file.
struct VendorReply {
    int status = 200;
    std::optional<std::string> body;  // sent instead of the file
    std::string contentType = "application/octet-stream";
    int delayMs = 0;                // pause before the status line
    long long stallAfter = -1;      // body bytes sent before the server falls silent
    long long cutAfter = -1;        // body bytes sent before the connection is closed
    bool alter = false;             // one bit of the body's middle byte flipped
    std::string location{};         // a redirect to this address (status 302 unless set otherwise)
    long long rate = 0;             // body bytes per second; 0: as fast as the connection goes
    bool ranges = true;             // false: Range headers are ignored and the whole file is sent
    int times = -1;                 // the reply holds for this many requests of the path, counted
                                    // from the server's start; then the file is served plainly
    long long repeat = 0;           // the body repeated to this many bytes; -1: without end (the
                                    // answer then has no length and never finishes)
    std::string contentEncoding{};  // sent as Content-Encoding; "gzip" also compresses the body
    bool closeDelimited = false;    // no Content-Length: the body ends when the server closes
    // Headers a request must carry, by name, with a text their value holds; a request without
    // them is answered 403 Forbidden.
    std::map<std::string, std::string> require{};
    int busyOver = 0;  // > 0: 503 while more requests than this are being answered
    // A file: the answer waits until it exists (at most two minutes), so that a test can hold
    // it until what it waits for has happened.
    std::string waitFor{};
};

// A reply of `unit` over and over: `bytes` in all, or without end (-1), at `rate` bytes a second
// (0: at full speed).
VendorReply Repeated(const std::string& unit, long long bytes, long long rate = 0);

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string query;  // after "?", without it
    std::string contentType;
    std::string accept;
    std::string acceptEncoding;
    std::string range;   // the Range header
    int clientPort = 0;  // tells the client's connections apart
    std::string body;
    std::map<std::string, std::string> headers;  // by lower-case name
    int inFlight = 0;  // the requests being answered when it arrived, itself included
};

class VendorServer {
public:
    // `tls` "1.2" or "1.3" limits the server to that TLS version; empty: both; "plain": HTTP
    // without TLS.
    explicit VendorServer(const fs::path& root, const std::string& tls = "");
    ~VendorServer();
    VendorServer(const VendorServer&) = delete;
    VendorServer& operator=(const VendorServer&) = delete;

    std::string Origin() const;  // "https://127.0.0.1:PORT" ("http://" when plain)
    std::string CaFile() const;  // the authority that signed the server's certificate
    // From now on `path` is answered so; the reply of "*" holds for every path, under the
    // path's own. A default VendorReply makes the path plain again.
    void Answer(const std::string& path, const VendorReply& reply);
    std::vector<RecordedRequest> Requests() const;
    int CountOf(const std::string& path) const;

private:
    TempFolder state_{"vendor"};
    std::vector<std::pair<std::string, VendorReply>> replies_;
    int pid_ = -1;
    int port_ = 0;
    bool plain_ = false;
};

// nghttpd on 127.0.0.1 (tests/support/h2_server.py): the files of a folder over HTTP/2 with TLS
// and nothing else (no HTTP/1.1, no byte ranges), with a certificate from a CA made at start
// like the vendor server's.
class Http2Server {
public:
    explicit Http2Server(const fs::path& root);
    ~Http2Server();
    Http2Server(const Http2Server&) = delete;
    Http2Server& operator=(const Http2Server&) = delete;

    std::string Origin() const;  // "https://127.0.0.1:PORT"
    std::string CaFile() const;
    std::vector<std::string> Paths() const;  // the paths requested, in order
    int Connections() const;                 // the connections made to it

private:
    TempFolder state_{"h2"};
    int pid_ = -1;
    int port_ = 0;
};

// nginx serving the files of a folder over HTTPS, HTTP/2 and HTTP/1.1, or a test vendor
// server, behind a link that delays, loses and paces like a real network
// (tests/support/link_origin.py).
struct LinkSettings {
    int delayMs = 0;      // each way
    double loss = 0;      // of each packet
    long long rate = 0;   // bytes a second to the client, on each connection; 0: unpaced
    bool shared = false;  // `rate` is the whole link's, shared by every connection
};
class LinkOrigin {
public:
    LinkOrigin(const fs::path& root, const LinkSettings& link);
    // In front of `origin`, which must outlive it; the same scheme and authority as it.
    LinkOrigin(const VendorServer& origin, const LinkSettings& link);
    ~LinkOrigin();
    LinkOrigin(const LinkOrigin&) = delete;
    LinkOrigin& operator=(const LinkOrigin&) = delete;

    std::string Origin() const;  // "https://127.0.0.1:PORT"
    std::string CaFile() const;

private:
    TempFolder state_{"link"};
    int pid_ = -1;
    int port_ = 0;
    std::string scheme_ = "https";
    std::string caFile_ = (state_.Path() / "ca.pem").string();
};

// An origin on 127.0.0.1 where nothing listens: connections are refused.
std::string RefusingOrigin();

// Accepts TCP connections on 127.0.0.1 and never says a word, so that a TLS handshake stalls.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    std::string Origin() const;

private:
    int fd_ = -1;
    int port_ = 0;
};

// The lower-case hexadecimal SHA-256 digest of `bytes`.
std::string Sha256Hex(const std::string& bytes);

}  // namespace velmora::test
