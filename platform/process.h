#pragma once
// Starting child programs: an argument vector, never a shell.

#include <atomic>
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
    // ends when the child has ended; what it wrote until then has been handed on.
    std::function<void(std::string_view)> onErrorOutput{};
    // RunChild only: standard output through a pipe to this function, as onErrorOutput.
    std::function<void(std::string_view)> onOutput{};
    // RunChild only: called on the calling thread while the child runs, at most kPumpMs apart
    // and whenever output has arrived, so that a window can paint and take input meanwhile.
    std::function<void()> pump{};
    // RunChild only: once this reads true, the child is asked to end: "q" on its standard input
    // (a socket then, not /dev/null), SIGTERM kStopTermMs after the request, SIGKILL
    // kStopKillMs after it; the run then reports kStopped, whatever the child's own code.
    const std::atomic<bool>* stop = nullptr;
};

// Exit codes besides the child's own.
inline constexpr int kStartFailed = -1;  // the child could not be started
inline constexpr int kTimedOut = -2;     // the time limit ran out; the child was killed
inline constexpr int kStopped = -4;      // ended on request (ProcessRequest::stop)

inline constexpr int kPumpMs = 25;
inline constexpr int kStopTermMs = 3000;
inline constexpr int kStopKillMs = 5000;

// Runs the child with standard input from /dev/null and waits for it. Returns its exit code,
// 128 + N when signal N ended it, kStartFailed, kTimedOut or kStopped. On time-out the child
// gets SIGKILL and up to 5000 ms to go away. A stop requested before the start starts nothing.
int RunChild(const ProcessRequest& request);

// Starts the child as RunChild does (timeoutMs is not used) and returns its process id at once,
// or -1 when it could not be started. The caller waits for it.
int StartChild(const ProcessRequest& request);

// Starts a program with no arguments in a session of its own and does not wait for it.
// Returns false when it could not be started.
bool StartDetached(const std::string& program);

}  // namespace velmora::platform
