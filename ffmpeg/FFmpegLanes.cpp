/*
 * Keeps the set of lanes, finds a free one for the next run and adds up their progress. The
 * methods here read a lane's busy, fraction and order but never set them; the lane's user must
 * keep them current.
 */
#include "ffmpeg/FFmpegLanes.h"

#include <algorithm>
#include <thread>

namespace velmora {

int CoreLanes(int most) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    // hardware_concurrency() may return 0; the outer max turns that into 1.
    return std::max(1, std::min(most, cores));
}

void FFmpegLanes::Resize(int count) {
    if (Busy()) return;  // a running lane's thread would be waited for
    lanes_.clear();
    for (int i = 0; i < std::max(1, count); ++i)
        lanes_.push_back(std::make_unique<FFmpegLane>(post_));
}

void FFmpegLanes::Stop() {
    for (auto& lane : lanes_) lane->ffmpeg.Stop();
}

void FFmpegLanes::StopAfter(int order) {
    for (auto& lane : lanes_)
        if (lane->busy && lane->order > order) lane->ffmpeg.Stop();
}

bool FFmpegLanes::Busy() const {
    return std::any_of(lanes_.begin(), lanes_.end(), [](const auto& lane) { return lane->busy; });
}

FFmpegLane* FFmpegLanes::Free() {
    for (auto& lane : lanes_)
        if (!lane->busy) return lane.get();
    return nullptr;
}

// A busy lane counts by its fraction: 2 ended runs with lanes at 0.5 and 0.25 give 2.75.
double FFmpegLanes::Position(int ended) const {
    double position = ended;
    for (const auto& lane : lanes_) position += lane->busy ? lane->fraction : 0;
    return position;
}

}  // namespace velmora
