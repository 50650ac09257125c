#include "tests/support/VendorServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/Text.h"

namespace velmora::test {
namespace {

// A socket bound to a free port on 127.0.0.1; returns its descriptor and sets `port`.
int BindLoopback(int& port) {
    // Close-on-exec keeps the socket out of programs the test starts; an inherited copy would hold
    // the port after this process closed its own.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The address still has port 0, which makes the kernel pick a free one; getsockname then
    // writes the chosen port back into `address`.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("cannot bind a socket on 127.0.0.1");
    port = ntohs(address.sin_port);
    return fd;
}

std::string LoopbackOrigin(int port, bool plain = false) {
    return (plain ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port);
}

// Blocks until the child has ended, so that it leaves no zombie and no longer uses its state
// folder. Call it once per child: after waitpid the id may belong to another process.
void StopServer(int pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Starts a server script that writes the port it listens on into STATE/port; returns its
// process id and sets `port`.
int StartServer(const std::string& script, const std::vector<std::string>& args,
                const fs::path& state, int& port) {
    // `state` must hold no port file yet, or the loop below would take the old port for that of
    // the new server.
    int pid = StartServerScript(script, args);
    fs::path portFile = state / "port";
    bool ended = false;
    // Up to 1000 looks 10 ms apart, so about ten seconds for a slow start; a script that exits
    // early ends the wait at once.
    for (int i = 0; i < 1000 && !ended && !fs::exists(portFile); ++i) {
        ended = waitpid(pid, nullptr, WNOHANG) == pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!fs::exists(portFile)) {
        // A child that ended by itself was already reaped by the waitpid above, so only a running
        // one is stopped. The caller's destructor cannot do this, as its constructor is about to
        // fail.
        if (!ended) StopServer(pid);
        throw std::runtime_error(script + " did not start");
    }
    port = std::stoi(ReadFile(portFile));
    return pid;
}

}  // namespace

VendorServer::VendorServer(const fs::path& root, const std::string& tls) : plain_(tls == "plain") {
    std::vector<std::string> args = {root.string(), state_.Path().string()};
    if (!tls.empty()) args.push_back(tls);
    pid_ = StartServer("vendor_server.py", args, state_.Path(), port_);
}

VendorServer::~VendorServer() { StopServer(pid_); }

std::string VendorServer::Origin() const { return LoopbackOrigin(port_, plain_); }

std::string VendorServer::CaFile() const { return (state_.Path() / "ca.pem").string(); }

// `bytes` counts the whole body, not the copies: "abc" with 6 bytes is the unit twice. With 0
// Answer leaves "repeat" out, and the unit is the body as it stands.
VendorReply Repeated(const std::string& unit, long long bytes, long long rate) {
    VendorReply reply;
    reply.body = unit;
    reply.repeat = bytes;
    reply.rate = rate;
    return reply;
}

// Writes the complete rule set each time, built from all replies given so far. They are applied in
// order, so a later reply for the same path replaces the earlier rule whole and merges nothing
// from it. A body must be valid UTF-8, since dump() throws on other bytes.
void VendorServer::Answer(const std::string& path, const VendorReply& reply) {
    replies_.emplace_back(path, reply);
    nlohmann::json rules = nlohmann::json::object();
    for (const auto& [where, answer] : replies_) {
        nlohmann::json rule = {{"content_type", answer.contentType},
                               {"delay_ms", answer.delayMs},
                               {"stall_after", answer.stallAfter},
                               {"cut_after", answer.cutAfter},
                               {"alter", answer.alter}};
        // Without a status of its own the server answers 200, or 206, 302, 404 as the case is.
        if (answer.status != 200) rule["status"] = answer.status;
        if (answer.body) rule["body"] = *answer.body;
        if (answer.body && answer.repeat != 0) rule["repeat"] = answer.repeat;
        if (!answer.location.empty()) rule["location"] = answer.location;
        if (answer.rate > 0) rule["rate"] = answer.rate;
        if (!answer.ranges) rule["ranges"] = false;
        // 0 is a real count and is written; only a negative value means that the reply has no
        // limit.
        if (answer.times >= 0) rule["times"] = answer.times;
        if (!answer.contentEncoding.empty()) rule["content_encoding"] = answer.contentEncoding;
        if (answer.closeDelimited) rule["close_delimited"] = true;
        if (!answer.require.empty()) rule["require"] = answer.require;
        if (answer.busyOver > 0) rule["busy_over"] = answer.busyOver;
        if (!answer.waitFor.empty()) rule["wait_for"] = answer.waitFor;
        rules[where] = rule;
    }
    WriteFile(state_.Path() / "rules.tmp", rules.dump());
    // Renaming within one folder swaps the file in one step, so a reader finds either the old
    // rules or the new ones, never half a file.
    fs::rename(state_.Path() / "rules.tmp", state_.Path() / "rules.json");
}

// Expects one JSON object per line. A line that does not parse, or lacks one of the text or number
// keys, throws instead of being skipped.
std::vector<RecordedRequest> VendorServer::Requests() const {
    std::vector<RecordedRequest> requests;
    std::istringstream log(ReadFile(state_.Path() / "requests.jsonl"));
    std::string line;
    while (std::getline(log, line)) {
        auto entry = nlohmann::json::parse(line);
        // The values fill RecordedRequest by position, so their order must follow that of its
        // fields.
        requests.push_back(
            {entry["method"], entry["path"], entry["query"], entry["content_type"], entry["accept"],
             entry["accept_encoding"], entry["range"], entry["client_port"], entry["body"],
             entry["headers"].get<std::map<std::string, std::string>>(), entry["in_flight"]});
    }
    return requests;
}

// Compares the path alone, as the query is recorded separately: "/a?x=1" counts for "/a". Each
// call reads the whole log again.
int VendorServer::CountOf(const std::string& path) const {
    int count = 0;
    for (const auto& request : Requests()) count += request.path == path;
    return count;
}

namespace {

// The script takes these by position. `origin` is either a folder or the bare port of a vendor
// server. std::to_string writes the loss with six decimals, so 0.01 becomes "0.010000" and
// anything finer is rounded.
std::vector<std::string> LinkArguments(const std::string& origin, const fs::path& state,
                                       const LinkSettings& link) {
    std::vector<std::string> args = {origin, state.string(), std::to_string(link.delayMs),
                                     std::to_string(link.loss), std::to_string(link.rate)};
    if (link.shared) args.push_back("shared");
    return args;
}

}  // namespace

// Keeps the default scheme "https" and the ca.pem of its own state folder.
LinkOrigin::LinkOrigin(const fs::path& root, const LinkSettings& link) {
    pid_ = StartServer("link_origin.py", LinkArguments(root.string(), state_.Path(), link),
                       state_.Path(), port_);
}

LinkOrigin::LinkOrigin(const VendorServer& origin, const LinkSettings& link)
    : caFile_(origin.CaFile()) {
    const std::string address = origin.Origin();
    scheme_ = address.substr(0, address.find(':'));
    pid_ = StartServer("link_origin.py",
                       LinkArguments(address.substr(address.rfind(':') + 1), state_.Path(), link),
                       state_.Path(), port_);
}

LinkOrigin::~LinkOrigin() { StopServer(pid_); }

std::string LinkOrigin::Origin() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

std::string LinkOrigin::CaFile() const { return caFile_; }

Http2Server::Http2Server(const fs::path& root) {
    pid_ =
        StartServer("h2_server.py", {root.string(), state_.Path().string()}, state_.Path(), port_);
}

Http2Server::~Http2Server() { StopServer(pid_); }

std::string Http2Server::Origin() const { return LoopbackOrigin(port_); }

std::string Http2Server::CaFile() const { return (state_.Path() / "ca.pem").string(); }

// Takes the path from received header lines only: one ending in " recv (stream_id=1) :path: /a"
// yields "/a". Repeated requests stay in the list.
std::vector<std::string> Http2Server::Paths() const {
    std::vector<std::string> paths;
    std::istringstream log(ReadFile(state_.Path() / "frames.log"));
    std::string line;
    const std::string mark = " :path: ";
    while (std::getline(log, line)) {
        std::size_t at = line.find(mark);
        if (at != std::string::npos && line.find(" recv ") != std::string::npos)
            paths.push_back(line.substr(at + mark.size()));
    }
    return paths;
}

int Http2Server::Connections() const {
    // Sessions that carried a request; the script's own probe carried none.
    std::set<std::string> sessions;
    std::istringstream log(ReadFile(state_.Path() / "frames.log"));
    std::string line;
    while (std::getline(log, line)) {
        // The text before the first "]" names the session, so "[id=3] ..." gives "[id=3"; the set
        // counts it once however many requests it carried.
        if (line.rfind("[id=", 0) == 0 && line.find(" :path: ") != std::string::npos)
            sessions.insert(line.substr(0, line.find(']')));
    }
    return static_cast<int>(sessions.size());
}

// The port was bound but never listened on, and is closed again before the address is returned.
std::string RefusingOrigin() {
    int port = 0;
    close(BindLoopback(port));
    return LoopbackOrigin(port);
}

SilentServer::SilentServer() {
    fd_ = BindLoopback(port_);
    // The kernel completes connections into the backlog; nobody ever reads them.
    listen(fd_, 16);
}

SilentServer::~SilentServer() { close(fd_); }

std::string SilentServer::Origin() const { return LoopbackOrigin(port_); }

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // Sets `length` to 32 for SHA-256; the buffer is sized for the largest digest, so only that
    // many bytes are turned into text.
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return HexText(digest, length);
}

}  // namespace velmora::test
