#include "platform/linux/spawn_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/files.h"
#include "platform/paths.h"

extern char** environ;

namespace velmora::platform::spawn {
namespace {

using Step = FileActions::Step;

// The program file to start; empty when a bare name is on no folder of $PATH. The name is looked
// up here, before the child changes its folder, so that the folder it runs in can never supply
// the program.
std::string ProgramOf(const std::vector<std::string>& args) {
    if (args[0].find('/') != std::string::npos) return args[0];
    return FindOnPath(args[0], GetEnv("PATH"));
}

// The argument vector for exec; the strings stay those of `args`.
std::vector<char*> ArgvOf(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// The steps and attributes in posix_spawn's form.
class SpawnSetup {
public:
    SpawnSetup(const FileActions& files, const Attributes& attr) {
        posix_spawn_file_actions_init(&actions_);
        for (const Step& step : files.Steps()) Add(step);
        posix_spawnattr_init(&attr_);
        short flags = 0;
        if (attr.defaultSignals) {
            sigset_t defaults;
            sigemptyset(&defaults);
            sigaddset(&defaults, SIGPIPE);
            posix_spawnattr_setsigdefault(&attr_, &defaults);
            sigset_t none;
            sigemptyset(&none);
            posix_spawnattr_setsigmask(&attr_, &none);
            flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        }
        if (attr.newSession) flags |= POSIX_SPAWN_SETSID;
        posix_spawnattr_setflags(&attr_, flags);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    const posix_spawn_file_actions_t* Actions() const { return &actions_; }
    const posix_spawnattr_t* Attr() const { return &attr_; }

private:
    void Add(const Step& step) {
        switch (step.kind) {
            case Step::kOpen:
                posix_spawn_file_actions_addopen(&actions_, step.fd, step.path.c_str(), step.flags,
                                                 0644);
                break;
            case Step::kDup:
                posix_spawn_file_actions_adddup2(&actions_, step.from, step.fd);
                break;
            case Step::kChangeDir:
                posix_spawn_file_actions_addchdir_np(&actions_, step.path.c_str());
                break;
            case Step::kCloseOthers:
                posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
                break;
        }
    }
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

// What the child of SpawnTied needs, all made before the fork: the child only reads it.
struct TiedChild {
    const char* program;
    char* const* argv;
    const FileActions& files;
    const Attributes& attr;
    pid_t parent;  // the process that forks
    int report;    // write end of the pipe for the errno of a failed start; close-on-exec
    long maxFd;    // the descriptor limit, for closing without close_range
};

// In the child: hands the errno on to the parent and ends.
[[noreturn]] void Fail(const TiedChild& child) {
    int error = errno;
    ssize_t written = write(child.report, &error, sizeof error);
    static_cast<void>(written);
    _exit(127);
}

// In the child: closes every descriptor from 3 on but the report pipe (which is at least 3).
void CloseOthersIn(const TiedChild& child) {
    const unsigned keep = static_cast<unsigned>(child.report);
    bool closed = (keep == 3 || syscall(SYS_close_range, 3u, keep - 1, 0u) == 0) &&
                  syscall(SYS_close_range, keep + 1, ~0u, 0u) == 0;
    if (closed) return;
    // Kernels without close_range.
    for (long fd = 3; fd < child.maxFd; ++fd)
        if (fd != child.report) close(static_cast<int>(fd));
}

// In the child: takes one step; false with errno set when it fails.
bool Take(const Step& step, const TiedChild& child) {
    switch (step.kind) {
        case Step::kOpen: {
            int fd = open(step.path.c_str(), step.flags, 0644);
            if (fd < 0 || fd == step.fd) return fd >= 0;
            bool done = dup2(fd, step.fd) >= 0;
            int error = errno;
            close(fd);
            errno = error;
            return done;
        }
        case Step::kDup:
            // dup2 onto itself would leave the close-on-exec flag standing.
            if (step.from == step.fd) return fcntl(step.fd, F_SETFD, 0) == 0;
            return dup2(step.from, step.fd) >= 0;
        case Step::kChangeDir:
            return chdir(step.path.c_str()) == 0;
        case Step::kCloseOthers:
            CloseOthersIn(child);
            return true;
    }
    return false;
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void BecomeChild(const TiedChild& child) {
    // The death signal first, then the look at the parent: a parent that ended before the
    // prctl is seen by the look, one that ends after it sends the signal.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) Fail(child);
    if (getppid() != child.parent) _exit(127);
    for (const Step& step : child.files.Steps())
        if (!Take(step, child)) Fail(child);
    if (child.attr.newSession && setsid() < 0) Fail(child);
    if (child.attr.defaultSignals) {
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &byDefault, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
    }
    execve(child.program, child.argv, environ);
    Fail(child);
}

// A close-on-exec pipe whose write end is at least 3, so that the child's standard descriptors
// never land on it; 0 or the errno.
int ReportPipe(Fd& read, Fd& write) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return errno;
    read.fd = ends[0];
    write.fd = ends[1];
    if (write.fd >= 3) return 0;
    Fd low(write.fd);
    write.fd = fcntl(low.fd, F_DUPFD_CLOEXEC, 3);
    return write.fd < 0 ? errno : 0;
}

}  // namespace

void FileActions::Open(int fd, const std::string& path, int flags) {
    steps_.push_back({Step::kOpen, fd, -1, path, flags});
}

void FileActions::InputFromNull() { Open(STDIN_FILENO, "/dev/null", O_RDONLY); }

void FileActions::Dup(int fd, int from) { steps_.push_back({Step::kDup, fd, from, {}, 0}); }

void FileActions::InputFrom(int fd) { Dup(STDIN_FILENO, fd); }

void FileActions::OutputTo(const std::string& file, const std::string& errorFile) {
    const int written = O_WRONLY | O_CREAT | O_TRUNC;
    Open(STDOUT_FILENO, file.empty() ? "/dev/null" : file, file.empty() ? O_WRONLY : written);
    if (errorFile.empty())
        Dup(STDERR_FILENO, STDOUT_FILENO);
    else
        Open(STDERR_FILENO, errorFile, written);
}

void FileActions::ErrorTo(int fd) { Dup(STDERR_FILENO, fd); }

void FileActions::OutputOnto(int fd) { Dup(STDOUT_FILENO, fd); }

void FileActions::CloseOthers() { steps_.push_back({Step::kCloseOthers, -1, -1, {}, 0}); }

void FileActions::ChangeDir(const std::string& dir) {
    steps_.push_back({Step::kChangeDir, -1, -1, dir, 0});
}

void Fd::Close() {
    if (fd >= 0) close(fd);
    fd = -1;
}

int Spawn(pid_t* pid, const std::vector<std::string>& args, const FileActions& files,
          const Attributes& attr) {
    std::string program = ProgramOf(args);
    if (program.empty()) return ENOENT;
    std::vector<char*> argv = ArgvOf(args);
    SpawnSetup setup(files, attr);
    return posix_spawn(pid, program.c_str(), setup.Actions(), setup.Attr(), argv.data(), environ);
}

int SpawnTied(pid_t* pid, const std::vector<std::string>& args, const FileActions& files,
              const Attributes& attr) {
    std::string program = ProgramOf(args);
    if (program.empty()) return ENOENT;
    std::vector<char*> argv = ArgvOf(args);
    Fd report, reportWrite;
    if (int error = ReportPipe(report, reportWrite); error != 0) return error;
    const TiedChild child{program.c_str(), argv.data(),          files, attr, getpid(),
                          reportWrite.fd,  sysconf(_SC_OPEN_MAX)};
    pid_t started = fork();
    if (started < 0) return errno;
    if (started == 0) BecomeChild(child);
    // A successful exec closes the child's write end: the read then ends without a word.
    reportWrite.Close();
    int error = 0;
    ssize_t got;
    while ((got = read(report.fd, &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got > 0) {
        while (waitpid(started, nullptr, 0) < 0 && errno == EINTR) {
        }
        return error != 0 ? error : EIO;
    }
    *pid = started;
    return 0;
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
