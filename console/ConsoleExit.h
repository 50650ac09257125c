#pragma once
// How a job run from the terminal ended, and its exit status: 0 done, 1 failed, 2 bad usage,
// 3 incomplete (an MP4 shorter than its playlist, kept), 130 stopped by Ctrl+C.

#include <functional>

namespace velmora::console {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitIncomplete = 3;
inline constexpr int kExitStopped = 130;

class JobEnd {
public:
    enum Outcome { Made, Incomplete, Stopped, Failed };
    // An output of the job has ended so.
    void Ended(Outcome outcome);
    // The `signals`-th request to end (Ctrl+C): the first is Stop, and `stop` runs; the second
    // ends the program at once. What the children were doing ends with it.
    void Interrupt(int signals, const std::function<void()>& stop);
    bool Interrupted() const { return interrupted_; }
    // Stopped by a signal, else any output failed, else any came out incomplete, else done when
    // at least one was made.
    int ExitCode() const;

private:
    bool interrupted_ = false;
    int made_ = 0;
    bool incomplete_ = false;
    bool failed_ = false;
};

}  // namespace velmora::console
