/*
 * Gives a terminal job the event loop a window would have: other threads queue calls under a
 * mutex, and Run takes them out and runs them on its caller's thread. Each turn does one thing at
 * most, looking first for an end signal, then for a due timer, then for a posted call, and `done`
 * is asked again before the next.
 */
#include "console/ConsoleLoop.h"

#include "platform/signals.h"

namespace velmora::console {

ConsoleLoop::ConsoleLoop() : signalFd_(platform::CatchEndSignals()) {}

Post ConsoleLoop::Poster() {
    return [this](std::function<void()> call) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(std::move(call));
        }
        posted_.notify_one();
    };
}

void ConsoleLoop::After(double seconds, std::function<void()> call) {
    timerAt_ = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(seconds));
    timer_ = std::move(call);
}

void ConsoleLoop::Run(const std::function<bool()>& done, const std::function<void(int)>& onSignal) {
    while (!done()) {
        if (signalFd_ >= 0 && platform::TakeEndSignal(signalFd_) != 0) {
            onSignal(++signals_);
            continue;
        }
        if (timerAt_ && std::chrono::steady_clock::now() >= *timerAt_) {
            // Cleared before the call, so it fires once and may itself set a new timer with After.
            timerAt_.reset();
            std::function<void()> timer = std::move(timer_);
            timer();
            continue;
        }
        std::function<void()> call;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A signal is noted by its descriptor, which the wait cannot watch: it is looked at
            // between waits, so a Ctrl+C takes effect within kSignalLook.
            if (!posted_.wait_for(lock, kSignalLook, [this] { return !calls_.empty(); })) continue;
            // Taken out under the lock but run after its release, so the call can post again
            // without a deadlock.
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        call();
    }
}

}  // namespace velmora::console
