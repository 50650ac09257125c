#pragma once
// Starting the program that changes the program folder (the updater). On Windows it asks for
// administrator rights; Linux has no elevation, so it runs as the user, and only where that user
// can write the folder it is to change (a per-user install).

#include <string>
#include <vector>

namespace velmora::platform {

struct ElevatedRequest {
    std::vector<std::string> args;  // args[0] is the program's path
    std::string writableDir;        // the folder the program is to change
    int waitMs = -1;                // below 0: do not wait; otherwise wait at most this long
};

// The exit code reported for a program still running when the wait ran out. It is the code that
// Windows reports for a running process, kept so that failure texts read the same everywhere.
inline constexpr int kStillActive = 259;

struct ElevatedResult {
    int error = 0;     // errno of a failed start, EACCES when writableDir is not writable
    int exitCode = 0;  // when waited for: its exit code (128 + N after signal N) or kStillActive
};

// Starts the program with standard input, output and error on /dev/null, in a session of its
// own. A program not waited for, or still running after the wait, is left running.
ElevatedResult RunElevated(const ElevatedRequest& request);

}  // namespace velmora::platform
