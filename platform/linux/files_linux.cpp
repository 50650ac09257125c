/*
 * Answers questions about paths with stat, lstat and access, makes files private to the user and
 * matches names. Checks of what a path leads to use stat; those of whose the name itself is use
 * lstat. A failed call, as on a missing path, reads as false.
 */
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "platform/files.h"

namespace velmora::platform {

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsExecutableFile(const std::string& path) {
    return IsRegularFile(path) && access(path.c_str(), X_OK) == 0;
}

std::string FindOnPath(const std::string& name, const std::string& pathVar) {
    std::istringstream folders(pathVar);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // "/usr/bin::/bin" has an empty middle entry, which would otherwise turn into "/name", a
        // path in the root folder.
        if (folder.empty()) continue;
        std::string candidate = folder + "/" + name;
        if (IsExecutableFile(candidate)) return candidate;
    }
    return {};
}

bool IsWritableDir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(path.c_str(), W_OK) == 0;
}

bool IsOwnRegularFile(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

std::FILE* CreateOwnFile(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (st.st_uid != geteuid()) {
            errno = EEXIST;
            return nullptr;
        }
        // Removes a link itself, not its target; on a folder it fails and leaves its errno for the
        // caller.
        if (unlink(path.c_str()) != 0) return nullptr;
    }
    // Should anything appear at the name meanwhile, the creation fails rather than use it.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        // close may change errno, so the reason fdopen failed is carried across it.
        int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

bool MatchesPattern(const std::string& pattern, const std::string& name) {
    return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

}  // namespace velmora::platform
