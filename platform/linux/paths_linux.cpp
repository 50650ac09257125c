/*
 * Finds the folders the program works with and makes private ones. Locations come from
 * /proc/self/exe and the environment, and an empty string means that none was found. ProcessDir
 * reuses one folder per parent, remembered in a map under a mutex, and has EnsurePrivateDir check
 * it again on each later call.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/paths.h"

namespace velmora::platform {

std::string ProgramDir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path().string() + "/";
}

std::string ProgramFile() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

std::string GetEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void SetEnv(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

std::string TempDir() {
    for (const char* name : {"TEMP", "TMPDIR"}) {
        std::string value = GetEnv(name);
        if (!value.empty()) return value;
    }
    return "/tmp";
}

std::string CacheDir() {
    std::string xdg = GetEnv("XDG_CACHE_HOME");
    // A relative value is passed over, as the XDG rules ask.
    if (!xdg.empty() && xdg.front() == '/') return xdg;
    std::string home = GetEnv("HOME");
    return home.empty() ? std::string() : home + "/.cache";
}

// Debian's bundle of the authorities in /etc/ssl/certs (update-ca-certificates), the one curl
// and OpenSSL read too.
std::string SystemCertificates() { return "/etc/ssl/certs/ca-certificates.crt"; }

bool EnsurePrivateDir(const std::string& dir) {
    // Without its trailing slash "/a/b/" has the parent "/a", and O_NOFOLLOW below applies to the
    // name itself.
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    // EEXIST may also mean that a file or link stands there; the open below turns those down.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // Opened without following a link, so that the folder looked at is the folder tightened.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Mode 0755 leaves 055 under the mask, so it is cut to 0700.
    bool usable = fstat(fd, &st) == 0 && st.st_uid == geteuid() &&
                  ((st.st_mode & 077) == 0 || fchmod(fd, 0700) == 0);
    close(fd);
    return usable;
}

std::string ProcessDir(const std::string& parent) {
    static std::mutex lock;
    static std::map<std::string, std::string> made;
    std::lock_guard<std::mutex> hold(lock);
    std::string& dir = made[parent];
    // A folder deleted since the last call is made again under the same name.
    if (!dir.empty() && EnsurePrivateDir(dir)) return dir;
    std::string pattern = std::filesystem::path(parent) / (std::to_string(getpid()) + "-XXXXXX");
    // mkdtemp fills in the pattern in place; a failure stores an empty string, so the next call
    // tries afresh.
    dir = mkdtemp(pattern.data()) ? pattern + "/" : std::string();
    return dir;
}

}  // namespace velmora::platform
