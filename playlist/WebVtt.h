#pragma once
// The cues of a WebVTT subtitle rendition, whose segments are WebVTT files of their own, merged
// into one WebVTT file on the timeline of the MP4. Pure.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Result.h"

namespace velmora::playlist {

// The MPEG-TS clock of X-TIMESTAMP-MAP and of PES timestamps: 90 kHz.
inline constexpr std::int64_t kMpegTsHz = 90000;

// The segments' cues in one WebVTT file, in order of their start. `origin` is the MPEG-TS time
// (90 kHz) at which the MP4 begins: a segment's cues move by its X-TIMESTAMP-MAP (MPEGTS minus
// origin, less LOCAL; the 33-bit clock may wrap in between); a segment without one keeps its
// times. Headers, NOTE, STYLE and REGION blocks and cue identifiers are left out; a cue's
// settings stay. A cue that a later segment repeats (same times and text) is kept once, and one
// that a segment boundary cut in two (same text, the second beginning where the first ends) is
// joined. A cue that ends before the origin is dropped, one that begins before it begins at 0.
// Fails, naming the segment (1 is the first), when one is not WebVTT, and with kMergeStopped
// soon after `stop` (when given) turns true. Time and memory grow with the cues' number, not
// its square.
Result<std::string> MergeWebVtt(const std::vector<std::string>& segments, std::int64_t origin,
                                const std::atomic<bool>* stop = nullptr);
inline constexpr const char* kMergeStopped = "stopped";

// The MPEG-TS time of local time 0 of the first segment that has an X-TIMESTAMP-MAP: where the
// MP4 begins when the video's own first timestamp cannot be read.
std::optional<std::int64_t> FirstMappedOrigin(const std::vector<std::string>& segments);

// The lowest presentation timestamp (90 kHz) of the PES packets of an MPEG-TS file's bytes;
// nullopt when `ts` is no MPEG-TS (it is checked for 188-byte packets) or carries none.
std::optional<std::int64_t> LowestPts(std::string_view ts);

}  // namespace velmora::playlist
