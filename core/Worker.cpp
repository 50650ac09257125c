#include "core/Worker.h"

namespace velmora {

Worker::~Worker() {
    *alive_ = false;
    if (thread_.joinable()) thread_.join();
}

void Worker::Run(std::function<void()> work) {
    // The previous work has reported its end, so its thread is ending or gone.
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread(std::move(work));
}

void Worker::Report(std::function<void()> call) const {
    post_([alive = alive_, call = std::move(call)] {
        if (*alive) call();
    });
}

}  // namespace velmora
