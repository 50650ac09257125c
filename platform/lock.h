#pragma once
// A lock that a process holds on a file for as long as it keeps it: the system drops it when the
// process ends, however it ends (SIGKILL included), so a lock never outlives its holder.

#include <string>

namespace velmora::platform {

class FileLock {
public:
    // Opens `path` (made for this user, mode 0600, when missing; a link is not followed), takes
    // its lock without waiting and then writes `text` into it. An empty lock when another
    // process, or another lock of this one, holds it, or when the file cannot be opened.
    static FileLock Take(const std::string& path, const std::string& text);
    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();  // lets the lock go
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Whether a lock of `path` (FileLock) is held now, by any process; false without such a file.
bool LockHeld(const std::string& path);

}  // namespace velmora::platform
