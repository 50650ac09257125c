#pragma once
// The frames of the loaded video in the order they show, read from its packet list: the frame
// at a time and its number, one frame on or back, the key frames around a time, and how a still
// of exactly that frame is grabbed. Times are microseconds from the file's start, as the export
// and the player count them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clip/logic/ClipLogic.h"
#include "ffmpeg/FFmpegTool.h"

namespace velmora {

class FrameClock {
public:
    FrameClock() = default;
    explicit FrameClock(const std::vector<VideoPacket>& packets);

    int Count() const { return static_cast<int>(frames_.size()); }
    // The frame showing at `us`: the last one that starts at or before it, the first one before
    // the picture starts; -1 without frames.
    int FrameAt(std::int64_t us) const;
    std::int64_t TimeOf(int frame) const { return frames_[static_cast<size_t>(frame)]; }
    // The start of the frame `frames` away from the one showing at `us`, within the video; `us`
    // itself without frames.
    std::int64_t Step(std::int64_t us, int frames) const;
    // The nearest key frame that starts before (after) the frame showing at `us`.
    std::optional<std::int64_t> KeyBefore(std::int64_t us) const;
    std::optional<std::int64_t> KeyAfter(std::int64_t us) const;
    // The starts of the key frames, in order.
    const std::vector<std::int64_t>& Keys() const { return keys_; }
    // How long a frame shows: the average over the video, 40 ms (25 a second) without two frames.
    std::int64_t FrameUs() const;

private:
    std::vector<std::int64_t> frames_;  // the starts, in order
    std::vector<std::int64_t> keys_;
};

// "MM:SS.hh": the time to the hundredth, rounded down.
std::string FineTimeText(std::int64_t us);

// The window's time: "MM:SS.hh / MM:SS - frame N", without the frame number when `frame` is
// below 0.
std::string PositionText(std::int64_t us, int duration, int frame);

// Where a still of the frame at a time is grabbed: the input seek, at the key frame at or
// before the frame (so that even an MPEG-TS decodes from a key frame), and the decoded time
// skipped after it, which ends halfway between the frame and the one before.
struct StillSeek {
    std::int64_t seekUs = 0;
    std::int64_t skipUs = 0;
};
StillSeek StillSeekAt(const FrameClock& clock, std::int64_t us);

// ffmpeg: the one frame `seek` names of the first video stream, 480 pixels wide, as a JPEG.
Command CmdStill(const std::string& ffmpeg, const std::string& input, const StillSeek& seek,
                 const std::string& jpeg);

}  // namespace velmora
