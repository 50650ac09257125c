#include "updater/Replace.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/process_list.h"
#include "updater/FileIo.h"

namespace velmora::updater {
namespace {

constexpr auto kPauseAfterKill = std::chrono::milliseconds(1500);
constexpr std::size_t kBufferSize = 1 << 20;

std::string FileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// Copies `from` into `to` and gives `to` the mode bits and a flush to disk. Returns 0 or errno.
int FillCopy(int from, int to, mode_t mode) {
    std::vector<char> buffer(kBufferSize);
    for (;;) {
        ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        if (!WriteAll(to, buffer.data(), static_cast<std::size_t>(got))) return errno;
    }
    if (fchmod(to, mode) != 0 || fsync(to) != 0) return errno;
    return 0;
}

// The temporary copy of a replacement lives beside the target as "." + name + "." and six
// letters or digits (mkostemp's pattern).
std::string TempPattern(const std::string& target) { return "." + FileName(target) + ".XXXXXX"; }

bool IsTempName(const std::string& name, const std::string& pattern) {
    const std::size_t stem = pattern.size() - 6;
    if (name.size() != pattern.size() || name.compare(0, stem, pattern, 0, stem) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes the temporary copies that an earlier run left in `folder` when it was ended mid-copy:
// regular files of this user named after the pattern. Links and other users' files stay.
void RemoveStaleCopies(const std::filesystem::path& folder, const std::string& pattern) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (!IsTempName(it->path().filename().string(), pattern)) continue;
        struct stat info;
        if (lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == geteuid())
            unlink(it->path().c_str());
    }
}

// Copies `source` over `target` atomically: the copy goes to a temporary file in the target's
// folder, gets the target's mode bits (the source's when there is no target yet) and is renamed
// over the target, which also works while the old program is still running. Returns 0 or the
// errno of the call that failed; the temporary file does not outlive a failure.
int CopyOver(const std::string& source, const std::string& target) {
    UniqueFd in = AdoptFd(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return errno;
    struct stat info;
    if (stat(target.c_str(), &info) != 0 && (errno != ENOENT || fstat(in.get().fd, &info) != 0))
        return errno;

    std::filesystem::path folder = std::filesystem::path(target).parent_path();
    if (folder.empty()) folder = ".";
    RemoveStaleCopies(folder, TempPattern(target));
    std::string temp = (folder / TempPattern(target)).string();
    UniqueFd out = AdoptFd(mkostemp(temp.data(), O_CLOEXEC));
    if (!out) return errno;
    int error = FillCopy(in.get().fd, out.get().fd, info.st_mode & 07777);
    if (error == 0 && rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) unlink(temp.c_str());
    return error;
}

}  // namespace

bool WaitForProcessExit(const std::string& exePath, const ExitWait& wait) {
    for (int remaining = wait.budgetMs; remaining > 0; remaining -= wait.pollMs) {
        std::optional<std::vector<int>> running = platform::FindUserProcessesRunning(exePath);
        if (running && running->empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(wait.pollMs));
    }
    return false;
}

Result<void> ReplaceExecutable(const std::string& targetPath, const std::string& newPath,
                               const std::string& restartCommand, const ExitWait& wait) {
    if (!WaitForProcessExit(targetPath, wait)) {
        if (auto running = platform::FindUserProcessesRunning(targetPath))
            platform::KillProcessesRunning(*running, targetPath);
        std::this_thread::sleep_for(kPauseAfterKill);
    }
    if (int error = CopyOver(newPath, targetPath); error != 0)
        return Failure{"CopyFile failed: " + std::to_string(error)};
    unlink(newPath.c_str());  // a download left behind does no harm
    if (!restartCommand.empty()) platform::StartDetached(restartCommand);
    return {};
}

}  // namespace velmora::updater
