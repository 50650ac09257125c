/*
 * Measures how much a growing count moved within a time window and grades a transfer's pace by
 * comparing such figures with a floor.
 */
#include "http/SpeedFloor.h"

#include <algorithm>

namespace velmora::http {

// With a 15 s window and samples at 0, 10, 16 and 26 s, the last call drops only the first.
void MovedBytes::Add(Clock::time_point now, std::uint64_t bytes) {
    samples_.emplace_back(now, bytes);
    while (samples_.size() >= 2 && samples_[1].first <= now - window_) samples_.pop_front();
}

std::optional<std::uint64_t> MovedBytes::OverWindow() const {
    if (samples_.empty() || samples_.front().first > samples_.back().first - window_)
        return std::nullopt;
    return samples_.back().second - samples_.front().second;
}

SpeedFloor::Pace SpeedFloor::Judge(const WindowBytes& moved) const {
    // The rate becomes bytes per window: 1024 * 15 = 15360.
    const auto floor =
        static_cast<std::uint64_t>(bytesPerSecond) * static_cast<std::uint64_t>(window.count());
    if (moved.transfer >= floor) return Pace::Enough;
    if (moved.download < floor) return Pace::Stalled;
    // An even share of the running transfers' bytes would be twice the floor: this one lags.
    if (moved.running >= 2 * floor * static_cast<std::uint64_t>(std::max(1, moved.transfers)))
        return Pace::Stalled;
    return Pace::SlowLink;
}

}  // namespace velmora::http
