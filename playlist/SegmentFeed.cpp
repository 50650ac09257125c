/*
 * Passes file names from one thread to another through a queue guarded by a mutex, with a
 * condition variable waking the waiting reader.
 */
#include "playlist/SegmentFeed.h"

#include <utility>

namespace velmora::playlist {

void SegmentFeed::Add(std::string file) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ended_) return;
        files_.push_back(std::move(file));
    }
    changed_.notify_all();
}

void SegmentFeed::End(bool whole) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ended_) return;
        ended_ = true;
        whole_ = whole;
    }
    changed_.notify_all();
}

std::optional<std::string> SegmentFeed::Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return ended_ || !files_.empty(); });
    // An unwhole end drops even the files still queued, whereas after a whole end the queue is
    // drained before nothing is returned.
    if (files_.empty() || (ended_ && !whole_)) return std::nullopt;
    std::string file = std::move(files_.front());
    files_.pop_front();
    return file;
}

bool SegmentFeed::Whole() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return whole_;
}

}  // namespace velmora::playlist
