#pragma once
// Work that runs on a thread of its own while the owner's thread (the UI thread in the program)
// goes on with its event loop; what the work reports comes back to the owner's thread as posted
// calls, so that nothing the owner holds is touched from two threads.

#include <functional>
#include <memory>
#include <thread>

namespace velmora {

// Runs a call later on the owner's thread, calls in the order they were posted, and returns at
// once. Safe to call from any thread. The program posts into Qt's event loop, tests into a
// queue of their own.
using Post = std::function<void(std::function<void()> call)>;

// One piece of background work at a time. Its reports reach the owner only while the Worker
// lives: when the Worker goes (its owner is being destroyed), it waits for the work to end and
// drops what is still posted. The owner asks the work to end first, through the work's own stop
// flag.
class Worker {
public:
    explicit Worker(Post post) : post_(std::move(post)) {}
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Starts `work` on a new thread. Called on the owner's thread, once the previous work has
    // reported its end.
    void Run(std::function<void()> work);
    // From the work: runs `call` on the owner's thread, unless the Worker is gone by then.
    void Report(std::function<void()> call) const;

private:
    Post post_;
    // Read and cleared on the owner's thread only; the posted calls hold a copy.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::thread thread_;
};

}  // namespace velmora
