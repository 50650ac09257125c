#pragma once
// Starting child programs: an argument vector, never a shell.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

// One child run. args[0] is the program: a path, or a bare name looked up in the folders of
// $PATH before the child changes into workDir (so that folder never supplies the program).
struct ProcessRequest {
    std::vector<std::string> args;
    std::string workDir;      // empty: the caller's own current folder
    std::string outputFile;   // empty: standard output and error go to /dev/null;
                              // otherwise both are written to this file (truncated first)
    int timeoutMs = -1;       // below 0: wait without limit
    std::string errorFile{};  // when set, standard error goes to this file instead
    // RunChild only: when set, standard error goes through a pipe to this function, piece by
    // piece as the child writes it, on the calling thread (errorFile is not used). The wait
    // ends when the child has ended and closed its standard error.
    std::function<void(std::string_view)> onErrorOutput{};
};

// Exit codes besides the child's own.
inline constexpr int kStartFailed = -1;  // the child could not be started
inline constexpr int kTimedOut = -2;     // the time limit ran out; the child was killed

// Runs the child with standard input from /dev/null and waits for it. Returns its exit code,
// 128 + N when signal N ended it, kStartFailed or kTimedOut. On time-out the child gets SIGKILL
// and up to 5000 ms to go away.
int RunChild(const ProcessRequest& request);

// Starts the child as RunChild does (timeoutMs is not used) and returns its process id at once,
// or -1 when it could not be started. The caller waits for it.
int StartChild(const ProcessRequest& request);

// Starts a program with no arguments in a session of its own and does not wait for it.
// Returns false when it could not be started.
bool StartDetached(const std::string& program);

}  // namespace velmora::platform
