#pragma once
// What ffmpeg's hls demuxer left out of a playlist run, read from its error output: it skips a
// segment it cannot open, says so there and still ends with exit code 0.

#include <optional>
#include <string>
#include <string_view>

#include "core/Text.h"

namespace velmora {

// A failure that ffmpeg's hls demuxer reported on its error output.
struct SegmentFailure {
    std::string message;  // ffmpeg's line, from the failure text on
    int segment = -1;     // the segment's media sequence number; -1 when the line names none
    int playlist = -1;    // ffmpeg's index of the playlist; -1 when the line names none
};

// The first report in `ffmpegOutput` of a segment, key or initialization section that ffmpeg
// could not open (and so left out of its output), of segments it skipped, or of a segment whose
// connection ended before its body did (ffmpeg keeps the part it has and goes on); nullopt when
// there is none.
std::optional<SegmentFailure> FirstSegmentFailure(const std::string& ffmpegOutput);

// FirstSegmentFailure over output that comes piece by piece while ffmpeg runs, holding one line
// at a time: a line longer than kLineLimit is read up to there (ffmpeg's reports stand at the
// start of their lines).
class SegmentFailureScanner {
public:
    static constexpr std::size_t kLineLimit = 16384;
    void Feed(std::string_view piece);
    // The first report, once the last piece is in (a last line without line end counts).
    std::optional<SegmentFailure> Finish();

private:
    LineSplitter lines_{kLineLimit};
    std::optional<SegmentFailure> first_;
};

}  // namespace velmora
