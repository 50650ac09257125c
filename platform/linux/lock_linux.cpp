/*
 * Keeps an flock on a file for as long as the FileLock owning its descriptor lives. Take gives up
 * at once when the lock is held elsewhere, a move hands the descriptor over, and LockHeld probes
 * without keeping anything.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

#include "platform/lock.h"

namespace velmora::platform {

FileLock FileLock::Take(const std::string& path, const std::string& text) {
    FileLock lock;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return lock;
    // The file is emptied only once the lock is won, so a refused attempt leaves the holder's text
    // alone.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0 ||
        write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        close(fd);
        return lock;
    }
    lock.fd_ = fd;
    return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        // The -1 left behind keeps the source's destructor from closing this descriptor.
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) close(fd_);
}

bool LockHeld(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // A lock of its own, on another open of the file, is refused while any other is held.
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
    close(fd);
    return held;
}

}  // namespace velmora::platform
