#pragma once
// The owner's thread of the logic tests: the calls that workers post wait in a queue until the
// test runs them, as the program's event loop would.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "core/Worker.h"

namespace velmora::test {

class EventQueue {
public:
    // Posts into this queue, from any thread.
    Post Poster();
    // Runs the posted calls, in order, until `done` holds (looked at before each call and
    // after it) or `ms` have passed; true when it holds.
    bool RunUntil(const std::function<bool()>& done, int ms = 120000);
    // Runs what is posted now and what those calls post, without waiting for more.
    void RunPending();

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> calls_;
};

}  // namespace velmora::test
