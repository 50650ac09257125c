#pragma once
// Owned file descriptors and complete writes, shared by the unpacker and the replace step.

#include <cstddef>
#include <memory>

namespace velmora::updater {

// Lets std::unique_ptr own a file descriptor: -1 is the empty value, close() the release.
struct FdCloser {
    struct pointer {
        int fd = -1;
        pointer() = default;
        pointer(std::nullptr_t) {}
        explicit pointer(int value) : fd(value) {}
        explicit operator bool() const { return fd != -1; }
        friend bool operator==(pointer a, pointer b) { return a.fd == b.fd; }
        friend bool operator!=(pointer a, pointer b) { return a.fd != b.fd; }
    };
    void operator()(pointer p) const;
};
using UniqueFd = std::unique_ptr<int, FdCloser>;

// Takes ownership of the result of open() and its kin; -1 gives an empty UniqueFd.
inline UniqueFd AdoptFd(int fd) { return UniqueFd(FdCloser::pointer(fd)); }

// Writes all of `data`, resuming after partial writes and interruptions. False with errno set
// when a write fails.
bool WriteAll(int fd, const char* data, std::size_t size);

}  // namespace velmora::updater
