/*
 * Hands calls from worker threads over to the test's thread through a queue guarded by a mutex,
 * and the test runs them by pumping the queue.
 */
#include "tests/support/EventQueue.h"

#include <chrono>

namespace velmora::test {

Post EventQueue::Poster() {
    // The returned function holds a plain pointer to this queue, so the queue must outlive every
    // worker that posts.
    return [this](std::function<void()> call) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(std::move(call));
        }
        posted_.notify_one();
    };
}

bool EventQueue::RunUntil(const std::function<bool()>& done, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        std::function<void()> call;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!posted_.wait_until(lock, deadline, [this] { return !calls_.empty(); }))
                return done();
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        // The lock is released by now, so the call may itself post.
        call();
    }
    return true;
}

void EventQueue::RunPending() {
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (calls_.empty()) return;
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        call();
    }
}

}  // namespace velmora::test
