#pragma once
// Requests from outside to end the program: SIGTERM, SIGINT and SIGHUP.

namespace velmora::platform {

// From now on the three signals no longer end the program at once: each one that arrives is
// noted, and the descriptor returned becomes readable, for the event loop to watch. -1 when they
// cannot be caught; they then end the program as before. Called once, on the main thread.
int CatchEndSignals();

// The number of the next signal noted and not yet taken from `fd`, or 0 when there is none;
// never waits.
int TakeEndSignal(int fd);

}  // namespace velmora::platform
