#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "process.h"
#include "spawn_linux.h"

namespace velmora::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Starts the child of a request, its standard error onto `errorPipe` when that is open; -1 when
// it could not be started.
pid_t Start(const ProcessRequest& request, int errorPipe = -1) {
    if (request.args.empty() || request.args[0].empty()) return -1;
    spawn::FileActions files;
    files.InputFromNull();
    files.OutputTo(request.outputFile, request.errorFile);
    if (errorPipe >= 0) files.ErrorTo(errorPipe);
    files.CloseOthers();
    if (!request.workDir.empty()) files.ChangeDir(request.workDir);
    spawn::Attributes attr;
    attr.DefaultSignals();
    pid_t pid = 0;
    return spawn::Spawn(&pid, request.args, files, attr) == 0 ? pid : -1;
}

// Milliseconds left until `deadline`, at least 0; -1 (no limit) without a deadline.
int LeftMs(bool limited, Clock::time_point deadline) {
    if (!limited) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Hands what arrives on `fd` to `sink` until every writer has closed it; false when the
// deadline came first.
bool Drain(int fd, const std::function<void(std::string_view)>& sink, bool limited,
           Clock::time_point deadline) {
    char buffer[16384];
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        int ready = poll(&pfd, 1, LeftMs(limited, deadline));
        if (ready == 0) return false;
        if (ready < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return true;
        sink(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
}

}  // namespace

int RunChild(const ProcessRequest& request) {
    const bool limited = request.timeoutMs >= 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(request.timeoutMs);
    spawn::Fd readEnd, writeEnd;
    if (request.onErrorOutput) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return kStartFailed;
        readEnd.fd = ends[0];
        writeEnd.fd = ends[1];
    }
    pid_t pid = Start(request, writeEnd.fd);
    if (pid < 0) return kStartFailed;
    bool inTime = true;
    if (request.onErrorOutput) {
        writeEnd.Close();  // the child holds the only write end now
        inTime = Drain(readEnd.fd, request.onErrorOutput, limited, deadline);
    }
    int status = 0;
    if (inTime && spawn::WaitForExit(pid, LeftMs(limited, deadline), &status))
        return spawn::ExitCodeOf(status);
    kill(pid, SIGKILL);
    spawn::WaitForExit(pid, 5000, &status);
    return kTimedOut;
}

int StartChild(const ProcessRequest& request) { return Start(request); }

bool StartDetached(const std::string& program) {
    spawn::FileActions files;
    files.InputFromNull();
    files.CloseOthers();
    spawn::Attributes attr;
    attr.NewSession();
    pid_t pid = 0;
    return spawn::Spawn(&pid, {program}, files, attr) == 0;
}

}  // namespace velmora::platform
