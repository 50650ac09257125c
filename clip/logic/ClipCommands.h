#pragma once
// The clip editor's ffmpeg and ffprobe command lines: probes, still frames, the cuts of an
// export and the join. Each placeholder fills exactly one argument.

#include <cstdint>
#include <string>
#include <vector>

#include "ffmpeg/FFmpegTool.h"

namespace velmora {

// The probe's console output is captured by the runner (FFmpegRequest::outputFile).
// Every seek stands before the input ("-ss N -i in"): ffmpeg jumps to the key frame before N and
// decodes from there, instead of decoding the whole file up to N.
Command CmdProbe(const std::string& ffmpeg, const std::string& input);
// ffprobe's list of the first video stream's packets (presentation and decoding times, flags)
// and the file's start time, in its compact form on standard output; nothing is decoded.
Command CmdVideoPackets(const std::string& ffprobe, const std::string& input);
// ffprobe's list of every stream of a file (index, kind, codec, profile, level, pixel format,
// time base, whether it is an attached picture, language), in its compact form on standard output.
Command CmdStreams(const std::string& ffprobe, const std::string& input);
Command CmdGrabFrame(const std::string& ffmpeg, const std::string& input, int second,
                     const std::string& jpeg);

// Where a stream-copy cut reads its input, in microseconds from the file's start. The cut
// begins at `fromUs`, which should be a key frame's time; the picture ends before the packet
// whose decoding time is `videoToUs`, the sound at `audioToUs`. The input is opened once for
// each, so that both can end where the last frame kept stops showing.
struct CopyCut {
    std::int64_t fromUs = 0;
    std::int64_t videoToUs = 0;
    std::int64_t audioToUs = 0;
};
// First video and first audio stream, either of which may be missing. Sound before the cut's
// start is left out, so that every piece begins with its key frame.
Command CmdCutCopy(const std::string& ffmpeg, const std::string& input, const CopyCut& cut,
                   const std::string& piece);
Command CmdTailCopy(const std::string& ffmpeg, const std::string& input, std::int64_t fromUs,
                    const std::string& piece);
// A cropped piece carries its sound as PCM, which has no encoder delay and ends on its very sample,
// so that it lasts exactly as long as its picture; the join encodes the sound once. Its
// subtitles are left out: the join takes them from the whole file (CmdSubtitleCues).
Command CmdCutCrop(const std::string& ffmpeg, const std::string& input, int start, int end,
                   const std::string& crop, const std::string& piece);
Command CmdTailCrop(const std::string& ffmpeg, const std::string& input, int start,
                    const std::string& crop, const std::string& piece);
// Microseconds as ffmpeg takes a time: "12", "5.005", "0.023222".
std::string SecondsText(std::int64_t us);

// How a bridge is encoded so that it matches the stream it joins (the encoder's names).
struct BridgeFormat {
    std::string codec;    // "h264" (x264) or "hevc" (x265)
    std::string profile;  // "high", "main", "baseline", "high10", ...; H.265: "main", "main10"
    std::string level;    // "3.1"; H.265: none, x265 writes the one its frames need
    std::string pixFmt;   // "yuv420p"
    int timescale = 0;    // the stream's time base, 1/timescale
};
// A stretch of the source's time: from `fromUs` to `toUs` (to the end when below 0).
struct TimeSpan {
    std::int64_t fromUs = 0;
    std::int64_t toUs = 0;
    bool operator==(const TimeSpan& other) const {
        return fromUs == other.fromUs && toUs == other.toUs;
    }
};
// One part of a kept range: its picture, cut from the key frame at `keyUs`, a bridge re-encoded
// from the first frame shown `skipUs` after it or a copy, to `endUs` after the key frame (0: to
// the file's end; a bridge: a time between two frames, a copy: a decoding time between two
// packets). A bridge's first frame is at time 0 and the source's frame times are kept from
// there. With it, copied, the `sound` streams (the input's stream numbers; none: no sound) over
// `soundSpan`, which begins with the part's first frame.
struct PartCut {
    bool bridge = false;
    std::int64_t keyUs = 0;
    std::int64_t skipUs = 0;
    std::int64_t endUs = 0;
    std::string path;
    std::vector<int> sound{};
    TimeSpan soundSpan{};
};
// The run that makes one part of a kept range's picture.
Command CmdPart(const std::string& ffmpeg, const std::string& input, const BridgeFormat& format,
                const PartCut& part);
// The cues of the input's subtitle stream `stream`, written as a SubRip file.
Command CmdSubtitleCues(const std::string& ffmpeg, const std::string& input, int stream,
                        const std::string& srt);
// A SubRip file of an export's cues and the language of the stream they came from.
struct SubtitleTrack {
    std::string path;
    std::string language;
};
// The parts of `partList` (a concat list) joined, with the `subtitles` in MP4's own format.
Command CmdJoinParts(const std::string& ffmpeg, const std::string& partList,
                     const std::vector<SubtitleTrack>& subtitles, int timescale,
                     const std::string& output);
// The cropped pieces of `list` joined: the picture copied, the sound encoded once.
Command CmdJoinCropped(const std::string& ffmpeg, const std::string& list,
                       const std::vector<SubtitleTrack>& subtitles, const std::string& output);
Command CmdConcatCopy(const std::string& ffmpeg, const std::string& list,
                      const std::string& output);
Command CmdConcatEncode(const std::string& ffmpeg, const std::string& list,
                        const std::vector<SubtitleTrack>& subtitles, const std::string& output);

}  // namespace velmora
