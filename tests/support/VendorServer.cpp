#include "VendorServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Text.h"

namespace velmora::test {
namespace {

// A socket bound to a free port on 127.0.0.1; returns its descriptor and sets `port`.
int BindLoopback(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("cannot bind a socket on 127.0.0.1");
    port = ntohs(address.sin_port);
    return fd;
}

std::string LoopbackOrigin(int port) { return "https://127.0.0.1:" + std::to_string(port); }

}  // namespace

VendorServer::VendorServer(const fs::path& root, const std::string& tls) {
    std::vector<std::string> args = {root.string(), state_.Path().string()};
    if (!tls.empty()) args.push_back(tls);
    pid_ = StartServerScript("vendor_server.py", args);
    fs::path portFile = state_.Path() / "port";
    for (int i = 0; i < 1000 && !fs::exists(portFile); ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!fs::exists(portFile)) throw std::runtime_error("the test vendor server did not start");
    port_ = std::stoi(ReadFile(portFile));
}

VendorServer::~VendorServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::string VendorServer::Origin() const { return LoopbackOrigin(port_); }

std::string VendorServer::CaFile() const { return (state_.Path() / "ca.pem").string(); }

void VendorServer::Answer(const std::string& path, const VendorReply& reply) {
    replies_.emplace_back(path, reply);
    nlohmann::json rules = nlohmann::json::object();
    for (const auto& [where, answer] : replies_) {
        nlohmann::json rule = {{"status", answer.status},      {"content_type", answer.contentType},
                               {"delay_ms", answer.delayMs},   {"stall_after", answer.stallAfter},
                               {"cut_after", answer.cutAfter}, {"alter", answer.alter}};
        if (answer.body) rule["body"] = *answer.body;
        rules[where] = rule;
    }
    WriteFile(state_.Path() / "rules.tmp", rules.dump());
    fs::rename(state_.Path() / "rules.tmp", state_.Path() / "rules.json");
}

std::vector<RecordedRequest> VendorServer::Requests() const {
    std::vector<RecordedRequest> requests;
    std::istringstream log(ReadFile(state_.Path() / "requests.jsonl"));
    std::string line;
    while (std::getline(log, line)) {
        auto entry = nlohmann::json::parse(line);
        requests.push_back({entry["method"], entry["path"], entry["content_type"], entry["accept"],
                            entry["body"]});
    }
    return requests;
}

int VendorServer::CountOf(const std::string& path) const {
    int count = 0;
    for (const auto& request : Requests()) count += request.path == path;
    return count;
}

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
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return HexText(digest, length);
}

}  // namespace velmora::test
