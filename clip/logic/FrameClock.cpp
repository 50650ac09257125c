/*
 * Keeps the start times of a video's frames and key frames, and answers where a position falls
 * among them. FrameAt is the base: stepping, key jumps and still seeks first snap a time to its
 * frame. StillSeekAt then turns a position into a seek and a skip, which CmdStill puts into an
 * ffmpeg command for one picture.
 */
#include "clip/logic/FrameClock.h"

#include <algorithm>
#include <cstdio>

#include "clip/logic/ClipCommands.h"

namespace velmora {

FrameClock::FrameClock(const std::vector<VideoPacket>& packets) {
    for (const VideoPacket& packet : packets) {
        frames_.push_back(packet.ptsUs);
        if (packet.key) keys_.push_back(packet.ptsUs);
    }
    // Packets can come in decoding order, which differs from display order. The binary searches
    // need sorted times, and removing duplicates makes an index count distinct frames.
    for (auto* times : {&frames_, &keys_}) {
        std::sort(times->begin(), times->end());
        times->erase(std::unique(times->begin(), times->end()), times->end());
    }
}

// Gives the last frame starting at or before the time. With frames at 0, 40000 and 80000, 79999
// gives 1 and 80000 gives 2; a time before the first gives 0.
int FrameClock::FrameAt(std::int64_t us) const {
    if (frames_.empty()) return -1;
    auto after = std::upper_bound(frames_.begin(), frames_.end(), us);
    return after == frames_.begin() ? 0 : static_cast<int>(after - frames_.begin()) - 1;
}

std::int64_t FrameClock::Step(std::int64_t us, int frames) const {
    // Returning early also keeps clamp from getting an upper bound of -1.
    if (frames_.empty()) return us;
    return TimeOf(std::clamp(FrameAt(us) + frames, 0, Count() - 1));
}

std::optional<std::int64_t> FrameClock::KeyBefore(std::int64_t us) const {
    if (frames_.empty()) return std::nullopt;
    // The search starts from the shown frame's start, so from inside a key frame the jump goes to
    // the key before it, not to its own start.
    auto at = std::lower_bound(keys_.begin(), keys_.end(), TimeOf(FrameAt(us)));
    if (at == keys_.begin()) return std::nullopt;
    return *std::prev(at);
}

std::optional<std::int64_t> FrameClock::KeyAfter(std::int64_t us) const {
    if (frames_.empty()) return std::nullopt;
    auto at = std::upper_bound(keys_.begin(), keys_.end(), TimeOf(FrameAt(us)));
    if (at == keys_.end()) return std::nullopt;
    return *at;
}

std::int64_t FrameClock::FrameUs() const {
    if (frames_.size() < 2) return 40000;
    // The mean gap: n frames have n - 1 gaps between them.
    return (frames_.back() - frames_.front()) / static_cast<std::int64_t>(frames_.size() - 1);
}

std::string FineTimeText(std::int64_t us) {
    // Cut, not rounded: 65432100 gives 6543 hundredths, shown as "01:05.43". Minutes run past 59,
    // as there is no hour field.
    const std::int64_t hundredths = std::max<std::int64_t>(us, 0) / 10000;
    char text[32];
    std::snprintf(
        text, sizeof text, "%.2lld:%.2lld.%.2lld", static_cast<long long>(hundredths / 6000),
        static_cast<long long>(hundredths / 100 % 60), static_cast<long long>(hundredths % 100));
    return text;
}

std::string PositionText(std::int64_t us, int duration, int frame) {
    std::string text = FineTimeText(us) + " / " + TimeText(duration);
    if (frame >= 0) text += " - frame " + std::to_string(frame);
    return text;
}

StillSeek StillSeekAt(const FrameClock& clock, std::int64_t us) {
    const int frame = clock.FrameAt(us);
    // Without frames, or past the last one's end, ffmpeg seeks as it can (and finds none there).
    if (frame < 0 || us >= clock.TimeOf(clock.Count() - 1) + clock.FrameUs())
        return {std::max<std::int64_t>(us, 0), 0};
    const std::int64_t start = clock.TimeOf(frame);
    const std::vector<std::int64_t>& keys = clock.Keys();
    auto after = std::upper_bound(keys.begin(), keys.end(), start);
    const std::int64_t seek = after == keys.begin() ? 0 : *std::prev(after);
    // Halfway to the frame before: safe from the rounding of either time.
    const std::int64_t before = frame > 0 ? clock.TimeOf(frame - 1) : seek;
    // With frames 40000 apart, a key at 2000000 and a target at 2080000, halfway is 2060000 and
    // the skip 60000. When the target is itself the key, the difference is negative and becomes 0.
    return {seek, std::max<std::int64_t>((before + start) / 2 - seek, 0)};
}

Command CmdStill(const std::string& ffmpeg, const std::string& input, const StillSeek& seek,
                 const std::string& jpeg) {
    // Standing before "-i", "-ss" seeks the input and times restart there, so the trim counts from
    // the seek point. Trimming first spares scaling the dropped frames.
    return {ffmpeg,      "-y",
            "-ss",       SecondsText(seek.seekUs),
            "-i",        input,
            "-map",      "0:V:0",
            "-vf",       "trim=start=" + SecondsText(seek.skipUs) + ",scale=480:-1",
            "-frames:v", "1",
            jpeg};
}

}  // namespace velmora
