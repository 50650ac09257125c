#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "platform/signals.h"

namespace velmora::platform {
namespace {

// A pipe to itself: the handler only writes the signal's number into it, which is
// async-signal-safe, and the event loop reads it.
int gWriteEnd = -1;
pid_t gOwner = 0;

void Note(int signal) {
    // A child between fork and exec still has this handler: its signals are not the program's.
    if (getpid() != gOwner) return;
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds signals enough to end the program.
    [[maybe_unused]] ssize_t written = write(gWriteEnd, &number, 1);
    errno = saved;
}

}  // namespace

int CatchEndSignals() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    gWriteEnd = ends[1];
    gOwner = getpid();
    struct sigaction noted {};
    noted.sa_handler = Note;
    noted.sa_flags = SA_RESTART;
    sigemptyset(&noted.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &noted, nullptr);
    return ends[0];
}

int TakeEndSignal(int fd) {
    unsigned char number = 0;
    return read(fd, &number, 1) == 1 ? number : 0;
}

}  // namespace velmora::platform
