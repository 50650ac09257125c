/*
 * Closes owned descriptors and repeats write() until the whole buffer is out.
 */
#include "updater/FileIo.h"

#include <unistd.h>

#include <cerrno>

namespace velmora::updater {

void FdCloser::operator()(pointer p) const { close(p.fd); }

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0) {
            // Nothing was written, so the same range is tried again.
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace velmora::updater
