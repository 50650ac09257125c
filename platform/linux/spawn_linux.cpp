#include "spawn_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "files.h"
#include "paths.h"

extern char** environ;

namespace velmora::platform::spawn {
namespace {

void OpenFor(posix_spawn_file_actions_t* actions, int fd, const std::string& file) {
    if (file.empty()) {
        posix_spawn_file_actions_addopen(actions, fd, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(actions, fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
}

}  // namespace

void FileActions::InputFromNull() {
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
}

void FileActions::InputFrom(int fd) {
    posix_spawn_file_actions_adddup2(&actions_, fd, STDIN_FILENO);
}

void FileActions::OutputTo(const std::string& file, const std::string& errorFile) {
    OpenFor(&actions_, STDOUT_FILENO, file);
    if (errorFile.empty())
        posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
    else
        OpenFor(&actions_, STDERR_FILENO, errorFile);
}

void FileActions::ErrorTo(int fd) {
    posix_spawn_file_actions_adddup2(&actions_, fd, STDERR_FILENO);
}

void FileActions::OutputOnto(int fd) {
    posix_spawn_file_actions_adddup2(&actions_, fd, STDOUT_FILENO);
}

void FileActions::CloseOthers() {
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
}

void FileActions::ChangeDir(const std::string& dir) {
    posix_spawn_file_actions_addchdir_np(&actions_, dir.c_str());
}

void Attributes::AddFlags(short flags) {
    short current = 0;
    posix_spawnattr_getflags(&attr_, &current);
    posix_spawnattr_setflags(&attr_, static_cast<short>(current | flags));
}

void Attributes::DefaultSignals() {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    AddFlags(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

void Attributes::NewSession() { AddFlags(POSIX_SPAWN_SETSID); }

void Fd::Close() {
    if (fd >= 0) close(fd);
    fd = -1;
}

int Spawn(pid_t* pid, const std::vector<std::string>& args, const FileActions& files,
          const Attributes& attr) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // A bare name is looked up here, before the child changes its folder, so that the folder it
    // runs in can never supply the program.
    std::string program = args[0];
    if (program.find('/') == std::string::npos) {
        program = FindOnPath(program, GetEnv("PATH"));
        if (program.empty()) return ENOENT;
    }
    return posix_spawn(pid, program.c_str(), files.Get(), attr.Get(), argv.data(), environ);
}

int ExitCodeOf(int status) {
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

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

void ReapLater(pid_t pid) {
    std::thread([pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace velmora::platform::spawn
