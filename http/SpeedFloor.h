#pragma once
// When a transfer is too slow, judged by what the whole download moves. A transfer below the
// floor for a window has failed only when the download as a whole is below it too (nothing
// comes, or a server drips), or when an even share of what the transfers running beside it move
// would be twice the floor (the others flow while it drips). Otherwise the link is slow and
// shared by too many: fewer transfers should run. On such a link packets take turns, and a
// transfer may get none for seconds while its share is small; it is not failed for that.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace velmora::http {

// How much a growing count of bytes moved over the last stretch of time, from samples of it.
class MovedBytes {
public:
    using Clock = std::chrono::steady_clock;

    explicit MovedBytes(Clock::duration window) : window_(window) {}
    void Add(Clock::time_point now, std::uint64_t bytes);
    // The bytes moved over the window up to the last sample; nullopt until the samples span it.
    std::optional<std::uint64_t> OverWindow() const;

private:
    Clock::duration window_;
    // Oldest first; the first is the last one at or before the window's start.
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

// What moved over the window.
struct WindowBytes {
    std::uint64_t transfer = 0;  // by the transfer judged
    std::uint64_t download = 0;  // by the whole download, the transfers that ended included
    std::uint64_t running = 0;   // by the transfers running now, the judged one included
    int transfers = 1;           // running now
};

struct SpeedFloor {
    enum class Pace { Enough, Stalled, SlowLink };

    long bytesPerSecond = 1024;
    std::chrono::seconds window{15};

    Pace Judge(const WindowBytes& moved) const;
};

}  // namespace velmora::http
