#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/linux/spawn_linux.h"
#include "platform/process.h"

namespace velmora::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The parent's ends of the child's standard descriptors that RunChild watches.
struct ChildEnds {
    int input = -1;   // a socket: the child reads the other end as its standard input
    int output = -1;  // write ends of pipes: the child's standard output and error
    int errors = -1;
};

// Starts the child of a request onto the given ends (those at -1 as the request says); -1 when
// it could not be started.
pid_t Start(const ProcessRequest& request, const ChildEnds& ends = {}) {
    if (request.args.empty() || request.args[0].empty()) return -1;
    spawn::FileActions files;
    if (ends.input >= 0)
        files.InputFrom(ends.input);
    else
        files.InputFromNull();
    files.OutputTo(request.outputFile, request.errorFile);
    if (ends.errors >= 0) files.ErrorTo(ends.errors);
    if (ends.output >= 0) files.OutputOnto(ends.output);
    files.CloseOthers();
    if (!request.workDir.empty()) files.ChangeDir(request.workDir);
    spawn::Attributes attr;
    attr.defaultSignals = true;
    pid_t pid = 0;
    if (spawn::SpawnTied(&pid, request.args, files, attr) != 0) return -1;
    // Set by the parent at once: the child has done no more than start by then.
    if (request.background) setpriority(PRIO_PROCESS, static_cast<id_t>(pid), 5);
    return pid;
}

// How often the wait looks at the stop flag of a request that has one (and at whether its input
// could be read). The flag is set by another thread, which cannot wake the wait; a short look
// costs little beside an ffmpeg run and keeps the flag a plain atomic, where a wake-up
// descriptor would have every setter of the flag write to it as well.
constexpr int kStopLookMs = 25;

// Milliseconds from now until `when`, at least 0.
int MsUntil(Clock::time_point when) {
    auto left = std::chrono::duration_cast<milliseconds>(when - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// One pipe from the child, read without blocking into its sink.
struct Stream {
    spawn::Fd read;
    spawn::Fd write;  // closed once the child holds it
    const std::function<void(std::string_view)>* sink = nullptr;

    // Opens the pipe when `to` is set; false when that fails.
    bool Open(const std::function<void(std::string_view)>& to) {
        if (!to) return true;
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return false;
        read.fd = ends[0];
        write.fd = ends[1];
        fcntl(read.fd, F_SETFL, O_NONBLOCK);
        sink = &to;
        return true;
    }
    // Hands on what is there; closes the pipe at its end.
    void Take() {
        char buffer[16384];
        while (read.fd >= 0) {
            ssize_t got = ::read(read.fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) break;  // nothing more for now
            if (got == 0) {
                read.Close();
                break;
            }
            (*sink)(std::string_view(buffer, static_cast<std::size_t>(got)));
        }
    }
};

// Asks a child to end in steps: "q" on its standard input, then SIGTERM, then SIGKILL; or, for a
// run whose output is thrown away, with SIGKILL at once.
class Stopping {
public:
    Stopping(pid_t pid, int input, bool atOnce) : pid_(pid), input_(input), atOnce_(atOnce) {}
    bool Requested() const { return step_ > 0; }
    // Takes the next step that is due; returns how long until the one after (-1: none left).
    int Advance() {
        if (step_ == 0) {
            asked_ = Clock::now();
            if (input_ >= 0) send(input_, "q\n", 2, MSG_NOSIGNAL | MSG_DONTWAIT);
            step_ = atOnce_ ? 2 : 1;
        }
        if (step_ == 1 && Clock::now() >= asked_ + milliseconds(kStopTermMs)) {
            kill(pid_, SIGTERM);
            step_ = 2;
        }
        if (step_ == 2 && (atOnce_ || Clock::now() >= asked_ + milliseconds(kStopKillMs))) {
            kill(pid_, SIGKILL);
            step_ = 3;
        }
        if (step_ == 3) return -1;
        return MsUntil(asked_ + milliseconds(step_ == 1 ? kStopTermMs : kStopKillMs));
    }

private:
    pid_t pid_;
    int input_;
    bool atOnce_;
    int step_ = 0;
    Clock::time_point asked_;
};

// The files of ProcessRequest::inputFiles copied into the child's standard input (a socket), on
// a thread of its own; the socket's sending side is shut at the end of the input, so that the
// child reads its end.
class InputFeed {
public:
    InputFeed(const std::function<std::optional<std::string>()>& next, int socket)
        : thread_([this, &next, socket] { Copy(next, socket); }) {}
    ~InputFeed() { thread_.join(); }
    InputFeed(const InputFeed&) = delete;
    InputFeed& operator=(const InputFeed&) = delete;
    // A file could not be read: the child is to be ended before it reads past the gap.
    bool Failed() const { return failed_; }

private:
    void Copy(const std::function<std::optional<std::string>()>& next, int socket) {
        std::vector<char> buffer(256 * 1024);
        while (std::optional<std::string> file = next()) {
            spawn::Fd in(open(file->c_str(), O_RDONLY | O_CLOEXEC));
            if (in.fd < 0) {
                failed_ = true;
                return;
            }
            for (;;) {
                ssize_t got = read(in.fd, buffer.data(), buffer.size());
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) failed_ = true;
                if (got <= 0) break;
                // The child no longer reads: the rest of the input does not matter.
                if (!SendAll(socket, buffer.data(), static_cast<std::size_t>(got))) return;
            }
            if (failed_) return;
        }
        shutdown(socket, SHUT_WR);
    }
    static bool SendAll(int socket, const char* data, std::size_t size) {
        while (size > 0) {
            ssize_t sent = send(socket, data, size, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0) return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    std::atomic<bool> failed_{false};
    std::thread thread_;  // last: it starts once the flag is there
};

// The smaller of two waits in milliseconds, -1 meaning none.
int Sooner(int a, int b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return a < b ? a : b;
}

}  // namespace

int RunChild(const ProcessRequest& request) {
    if (request.stop && *request.stop) return kStopped;
    const bool limited = request.timeoutMs >= 0;
    const Clock::time_point deadline = Clock::now() + milliseconds(request.timeoutMs);
    Stream output, errors;
    if (!output.Open(request.onOutput) || !errors.Open(request.onErrorOutput)) return kStartFailed;
    spawn::Fd input, childInput;
    const bool feeding = static_cast<bool>(request.inputFiles);
    if (request.stop || feeding) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return kStartFailed;
        input.fd = ends[0];
        childInput.fd = ends[1];
    }
    pid_t pid = Start(request, {childInput.fd, output.write.fd, errors.write.fd});
    if (pid < 0) return kStartFailed;
    // The child holds the only other ends now.
    childInput.Close();
    output.write.Close();
    errors.write.Close();

    spawn::Fd exited(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    // A child that reads files is stopped at once: a "q" would land in the middle of its input.
    Stopping stopping(pid, feeding ? -1 : input.fd, request.stopAtOnce || feeding);
    std::optional<InputFeed> feed;
    if (feeding) feed.emplace(request.inputFiles, input.fd);
    bool gapKilled = false;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return kStartFailed;
        // Killed here, where the child is known not to have been reaped yet.
        if (feed && feed->Failed() && !gapKilled) gapKilled = kill(pid, SIGKILL) == 0;
        if (limited && Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            spawn::WaitForExit(pid, 5000, &status);
            return kTimedOut;
        }
        int wait = limited ? MsUntil(deadline) : -1;
        if (request.stop || feeding) wait = Sooner(wait, kStopLookMs);
        // Without a pidfd the end of the child is only seen by looking again.
        if (exited.fd < 0) wait = Sooner(wait, 10);
        if (request.stop && (*request.stop || stopping.Requested()))
            wait = Sooner(wait, stopping.Advance());
        pollfd fds[3] = {
            {exited.fd, POLLIN, 0}, {output.read.fd, POLLIN, 0}, {errors.read.fd, POLLIN, 0}};
        if (poll(fds, 3, wait) < 0 && errno != EINTR) return kStartFailed;
        output.Take();
        errors.Take();
    }
    // What the child wrote before it ended is still in the pipes.
    output.Take();
    errors.Take();
    return stopping.Requested() ? kStopped : spawn::ExitCodeOf(status);
}

int StartChild(const ProcessRequest& request) { return Start(request); }

bool StartDetached(const std::string& program) {
    spawn::FileActions files;
    files.InputFromNull();
    files.CloseOthers();
    spawn::Attributes attr;
    attr.newSession = true;
    pid_t pid = 0;
    return spawn::Spawn(&pid, {program}, files, attr) == 0;
}

}  // namespace velmora::platform
