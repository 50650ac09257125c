#pragma once
// HTTPS requests over libcurl: TLS 1.2 or 1.3 only, the server's certificate always verified.
// The update client and the feedback post share it. Nothing here throws: every failure comes
// back as a Result.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Result.h"

namespace velmora::http {

// The vendor server's origin built into the program ("https://host[:port]"); empty when the
// build has none.
std::string VendorOrigin();

// How a client connects. Certificates are checked against the system's trust store; `caFile`
// adds the certificates of one PEM file to it (the tests' own authority). There is no way to
// switch the check off.
struct ClientOptions {
    std::string caFile;
    int connectTimeoutMs = 8000;  // connecting, TLS handshake included
    // Once connected: the longest wait for the server's next bytes; and for a body kept in
    // memory, also the longest the whole answer may take, so that a reply trickling on without
    // end is ended too.
    int responseTimeoutMs = 8000;
};

enum class Method { Get, PostForm };

// One request. Only https addresses are accepted, also as redirect targets.
struct Request {
    Method method = Method::Get;
    std::string url;
    std::string formBody;  // PostForm: sent as application/x-www-form-urlencoded
    // When set, the answer's body is written into this file as it arrives, and its SHA-256
    // digest is computed on the way; otherwise it is kept in memory. The file is made afresh
    // for this user alone (platform::CreateOwnFile): never through a link, never someone
    // else's file.
    std::string toFile;
    // Further header lines, "Name: value"; a line replaces curl's own header of that name.
    std::vector<std::string> headers;
    // A body kept in memory: above 0, the most bytes the caller wants. A longer body ends the
    // exchange as soon as one byte more has arrived; the answer then holds those maxBody + 1
    // bytes, so the caller can tell that it was longer.
    std::size_t maxBody = 0;
    // When set, called on the sending thread as the body arrives: the bytes received so far and
    // the length the server announced (0 when it announced none).
    std::function<void(std::uint64_t received, std::uint64_t total)> progress = {};
};

// The server's answer, whatever its status.
struct Response {
    long status = 0;          // the answer's HTTP status
    std::string body;         // the answer's body, unless it went to a file
    std::uint64_t bytes = 0;  // length of the body received
    std::string sha256;       // toFile: the body's digest as 64 lower-case hexadecimal digits
};

// One connection handle, reusable for any number of requests one after the other (not by two
// threads at once). A file of a failed exchange stays on disk; the caller decides about it.
class Client {
public:
    explicit Client(ClientOptions options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The answer, or why the exchange failed; a failure is `unreachable` when the server was
    // not reached or did not answer (connection, TLS handshake, time-outs, a cut connection).
    Result<Response> Send(const Request& request);

private:
    struct EasyCleanup {
        void operator()(void* curl) const;
    };
    ClientOptions options_;
    std::unique_ptr<void, EasyCleanup> curl_;  // libcurl's easy handle
    std::string setupError_;                   // why the handle could not be made
};

}  // namespace velmora::http
