#pragma once
// Starting child programs: an argument vector, never a shell.

#include <atomic>
#include <functional>
#include <optional>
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
    // RunChild only: may be set from any thread. Within about 25 ms of reading true, the child
    // is asked to end: "q" on its standard input (a socket then, not /dev/null), SIGTERM
    // kStopTermMs after the request, SIGKILL kStopKillMs after it; the run then reports
    // kStopped, whatever the child's own code.
    const std::atomic<bool>* stop = nullptr;
    // RunChild only: a stop ends the child at once with SIGKILL, for a run whose output is
    // thrown away when it is stopped (a conversion's MP4): asked to quit, ffmpeg would first
    // finish encoding what it holds.
    bool stopAtOnce = false;
    // RunChild only: when set, the child's standard input is the files this function names,
    // one after another, asked for on a thread of the run's own as the child reads; it may wait
    // for the next one, and returns nothing at the end of the input. The run ends once the child
    // has ended and this function has returned (nothing, or a file the child no longer reads). A
    // file that cannot be read ends the child with SIGKILL, so that it never reads past a gap;
    // a stop ends the child at once, as with stopAtOnce.
    std::function<std::optional<std::string>()> inputFiles{};
    // The child runs at a lower priority than the program (nice 5): work that gives way to
    // the program's own (a still) when both want the processor.
    bool background = false;
};

// Exit codes besides the child's own.
inline constexpr int kStartFailed = -1;  // the child could not be started
inline constexpr int kTimedOut = -6;     // the time limit ran out; the child was killed
inline constexpr int kStopped = -4;      // ended on request (ProcessRequest::stop)

inline constexpr int kStopTermMs = 3000;
inline constexpr int kStopKillMs = 5000;

// The children of RunChild and StartChild end with the program: they get SIGKILL when the
// program ends in any way, a crash or SIGKILL included, so that no ffmpeg runs on unseen. The
// signal is tied to the thread that started the child (Linux's PR_SET_PDEATHSIG), not to the
// process: a child started on a thread that ends before it is killed then. RunChild waits for
// its child, so any thread may call it; StartChild's caller keeps its thread alive as long.

// Runs the child with standard input from /dev/null and waits for it on the calling thread,
// which blocks meanwhile, so a window calls it from a worker thread. Returns its exit code,
// 128 + N when signal N ended it, kStartFailed (also for a program that is missing or cannot be
// run), kTimedOut or kStopped. On time-out the child gets SIGKILL and up to 5000 ms to go away.
// A stop requested before the start starts nothing.
int RunChild(const ProcessRequest& request);

// Starts the child as RunChild does (timeoutMs is not used) and returns its process id at once,
// or -1 when it could not be started. The caller waits for it.
int StartChild(const ProcessRequest& request);

// Starts a program with no arguments in a session of its own and does not wait for it; unlike
// the children above it outlives the program (the updater takes over from it this way).
// Returns false when it could not be started.
bool StartDetached(const std::string& program);

}  // namespace velmora::platform
