#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "process_list.h"

namespace velmora::platform {
namespace {

// The kernel marks the link of a process whose executable file was removed or replaced.
constexpr std::string_view kDeletedSuffix = " (deleted)";

bool IsPid(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::string ExeFileName(const std::filesystem::path& processDir) {
    std::error_code error;
    std::string exe = std::filesystem::read_symlink(processDir / "exe", error).string();
    // Kernel threads have no executable, and a process may end while it is looked at.
    if (error) return {};
    if (exe.size() > kDeletedSuffix.size() &&
        exe.compare(exe.size() - kDeletedSuffix.size(), kDeletedSuffix.size(), kDeletedSuffix) == 0)
        exe.resize(exe.size() - kDeletedSuffix.size());
    return std::filesystem::path(exe).filename().string();
}

}  // namespace

std::optional<std::vector<int>> FindUserProcessesByExeName(const std::string& exeName) {
    std::error_code error;
    std::filesystem::directory_iterator it("/proc", error);
    if (error) return std::nullopt;
    const uid_t user = geteuid();
    std::vector<int> pids;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!IsPid(name)) continue;
        // /proc/PID belongs to the user the process runs as.
        struct stat info;
        if (stat(it->path().c_str(), &info) != 0 || info.st_uid != user) continue;
        if (ExeFileName(it->path()) == exeName) pids.push_back(std::stoi(name));
    }
    if (error) return std::nullopt;
    return pids;
}

void KillProcesses(const std::vector<int>& pids) {
    for (int pid : pids) kill(pid, SIGKILL);
}

}  // namespace velmora::platform
