#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "process.h"

extern char** environ;

namespace velmora::platform {
namespace {

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttr {
    posix_spawnattr_t attr;
    SpawnAttr() { posix_spawnattr_init(&attr); }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
};

struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

std::vector<char*> Argv(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// A program name without "/" is looked up in $PATH, as a shell would; a path is used as it is.
int Spawn(pid_t* pid, const std::vector<std::string>& args, const FileActions& files,
          const SpawnAttr& attr) {
    auto argv = Argv(args);
    if (args[0].find('/') == std::string::npos)
        return posix_spawnp(pid, argv[0], &files.actions, &attr.attr, argv.data(), environ);
    return posix_spawn(pid, argv[0], &files.actions, &attr.attr, argv.data(), environ);
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return kStartFailed;
}

// Waits up to timeoutMs (below 0: forever) for the child to end; true when it did.
bool WaitForExit(pid_t pid, int timeoutMs, int* status) {
    if (timeoutMs < 0) {
        while (waitpid(pid, status, 0) < 0) {
            if (errno != EINTR) return false;
        }
        return true;
    }
    Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd.fd >= 0) {
        pollfd pfd{pidfd.fd, POLLIN, 0};
        int ready;
        while ((ready = poll(&pfd, 1, timeoutMs)) < 0 && errno == EINTR) {
        }
        if (ready <= 0) return false;
        return waitpid(pid, status, 0) == pid;
    }
    // Kernels without pidfd: poll the child every 10 ms.
    for (int waited = 0;; waited += 10) {
        pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 || waited >= timeoutMs) return false;
        usleep(10000);
    }
}

}  // namespace

int RunChild(const ProcessRequest& request) {
    if (request.args.empty() || request.args[0].empty()) return kStartFailed;
    FileActions files;
    posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const char* out = request.outputFile.empty() ? "/dev/null" : request.outputFile.c_str();
    int outFlags = O_WRONLY | (request.outputFile.empty() ? 0 : O_CREAT | O_TRUNC);
    posix_spawn_file_actions_addopen(&files.actions, STDOUT_FILENO, out, outFlags, 0644);
    posix_spawn_file_actions_adddup2(&files.actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&files.actions, STDERR_FILENO + 1);
    if (!request.workDir.empty())
        posix_spawn_file_actions_addchdir_np(&files.actions, request.workDir.c_str());
    SpawnAttr attr;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr.attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr.attr, &none);
    posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    if (Spawn(&pid, request.args, files, attr) != 0) return kStartFailed;

    int status = 0;
    if (WaitForExit(pid, request.timeoutMs, &status)) return ExitCodeOf(status);
    kill(pid, SIGKILL);
    WaitForExit(pid, 5000, &status);
    return kTimedOut;
}

bool StartDetached(const std::string& program) {
    FileActions files;
    posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&files.actions, STDERR_FILENO + 1);
    SpawnAttr attr;
    posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    return Spawn(&pid, {program}, files, attr) == 0;
}

}  // namespace velmora::platform
