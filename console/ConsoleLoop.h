#pragma once
// The owner's thread of a job run from the terminal: the calls that workers post wait in a queue
// and run here one after another, as the window's event loop runs them; the signals that ask the
// program to end arrive here too.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "core/Worker.h"

namespace velmora::console {

class ConsoleLoop {
public:
    // From now on SIGINT, SIGTERM and SIGHUP reach `Run`'s onSignal instead of ending the
    // program.
    ConsoleLoop();
    // Posts into this loop, from any thread.
    Post Poster();
    // Runs `call` on the loop once `seconds` have passed; one such call at a time.
    void After(double seconds, std::function<void()> call);
    // Runs the posted calls, in order, until `done` holds (looked at before each call). Each
    // end signal calls `onSignal` with the number of signals noted so far.
    void Run(const std::function<bool()>& done, const std::function<void(int)>& onSignal);

private:
    // How long a wait for a posted call lasts at most before the signals are looked at.
    static constexpr std::chrono::milliseconds kSignalLook{50};

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> calls_;
    int signalFd_ = -1;
    int signals_ = 0;
    std::optional<std::chrono::steady_clock::time_point> timerAt_;
    std::function<void()> timer_;
};

}  // namespace velmora::console
