#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/process_list.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

// The kernel marks the link of a process whose executable file was removed or replaced.
constexpr std::string_view kDeletedSuffix = " (deleted)";

bool IsPid(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The program file looked for: its device and inode when it exists, and its full path with
// links resolved.
struct ProgramFile {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;
};

ProgramFile ProgramFileOf(const std::string& exePath) {
    ProgramFile file;
    struct stat info;
    if (stat(exePath.c_str(), &info) == 0) {
        file.exists = true;
        file.device = info.st_dev;
        file.inode = info.st_ino;
    }
    std::error_code error;
    file.path = fs::weakly_canonical(exePath, error).string();
    if (error) file.path = fs::absolute(exePath, error).string();
    return file;
}

// True when the process of /proc/PID belongs to this user and runs `file`.
bool Runs(const fs::path& processDir, const ProgramFile& file) {
    // /proc/PID belongs to the user the process runs as.
    struct stat info;
    if (stat(processDir.c_str(), &info) != 0 || info.st_uid != geteuid()) return false;
    const fs::path exe = processDir / "exe";
    if (file.exists && stat(exe.c_str(), &info) == 0 && info.st_dev == file.device &&
        info.st_ino == file.inode)
        return true;
    std::error_code error;
    std::string target = fs::read_symlink(exe, error).string();
    // Kernel threads have no executable, and a process may end while it is looked at.
    if (error) return false;
    if (target.size() > kDeletedSuffix.size() &&
        target.compare(target.size() - kDeletedSuffix.size(), kDeletedSuffix.size(),
                       kDeletedSuffix) == 0)
        target.resize(target.size() - kDeletedSuffix.size());
    return target == file.path;
}

}  // namespace

int OwnProcessId() { return static_cast<int>(getpid()); }

// EPERM: it exists, and belongs to another user.
bool ProcessExists(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

std::optional<std::vector<int>> FindUserProcessesRunning(const std::string& exePath) {
    const ProgramFile file = ProgramFileOf(exePath);
    std::error_code error;
    fs::directory_iterator it("/proc", error);
    if (error) return std::nullopt;
    std::vector<int> pids;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (IsPid(name) && Runs(it->path(), file)) pids.push_back(std::stoi(name));
    }
    if (error) return std::nullopt;
    return pids;
}

void KillProcessesRunning(const std::vector<int>& pids, const std::string& exePath) {
    const ProgramFile file = ProgramFileOf(exePath);
    for (int pid : pids) {
        // The descriptor holds on to this very process: should it end and its id pass to
        // another one before the signal, the signal goes nowhere.
        int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        const bool same = Runs("/proc/" + std::to_string(pid), file);
        if (pidfd >= 0) {
            if (same) syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
            close(pidfd);
        } else if (same) {
            kill(pid, SIGKILL);  // kernels without process descriptors
        }
    }
}

}  // namespace velmora::platform
