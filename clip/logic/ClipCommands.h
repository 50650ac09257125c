#pragma once
// The clip editor's ffmpeg and ffprobe command lines: probes, still frames, the cuts of an
// export and the join. Each placeholder fills exactly one argument.

#include <cstdint>
#include <string>

#include "ffmpeg/FFmpegTool.h"

namespace velmora {

// The probe's console output is captured by the runner (FFmpegRequest::outputFile).
// Every seek stands before the input ("-ss N -i in"): ffmpeg jumps to the key frame before N and
// decodes from there, instead of decoding the whole file up to N.
Command CmdProbe(const std::string& ffmpeg, const std::string& input);
// ffprobe's list of the first video stream's packets (presentation and decoding times, flags)
// and the file's start time, in its compact form on standard output; nothing is decoded.
Command CmdVideoPackets(const std::string& ffprobe, const std::string& input);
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
Command CmdCutCrop(const std::string& ffmpeg, const std::string& input, int start, int end,
                   const std::string& crop, const std::string& piece);
Command CmdTailCrop(const std::string& ffmpeg, const std::string& input, int start,
                    const std::string& crop, const std::string& piece);
Command CmdConcatCopy(const std::string& ffmpeg, const std::string& list,
                      const std::string& output);
Command CmdConcatEncode(const std::string& ffmpeg, const std::string& list,
                        const std::string& output);

}  // namespace velmora
