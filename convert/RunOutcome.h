#pragma once
// How a conversion's run ended, and why it failed where the box can say more than its code.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ffmpeg/FFmpegRun.h"
#include "ffmpeg/FFmpegTool.h"
#include "playlist/Mirror.h"

namespace velmora {

// The exit code of a playlist run that left part of its input out, whatever ffmpeg's own code
// said (0), or that did not run because its local playlist names a file that is not there; and of
// a run that ffmpeg ended with 0 though its output did not fit on the device.
inline constexpr int kIncomplete = -3;

// How ConvertFile or DownloadStream ended.
struct RunOutcome {
    int code = 0;  // 0 only for a whole result; see ConvertFile and DownloadStream
    // What a playlist run left out, for the failure box: "Missing file: PATH" when ffmpeg did
    // not run, ffmpeg's own report, or the download's failure. Empty when nothing is missing.
    std::string missing{};
    bool incompleteOutput = false;  // ffmpeg ended well and wrote its output, with that gap
    std::string lastError{};        // a failed ffmpeg run: its own last error line
    // A download whose address could not be had: why, in the words of the box ("HTTP 403
    // Forbidden", "cannot reach host NAME"); said instead of ffmpeg's last line.
    std::string cause{};
    // A download: what its mirror found out (the playlist's length, a live recording, the tracks
    // of a master it took and left out).
    playlist::DownloadFacts download{};
};

// Why a run failed, where the box can say more than its exit code.
enum class FailureCause {
    Other,        // the network, the input, or ffmpeg's own reasons
    NoSpace,      // the device of the output folder is full
    NotWritable,  // the output folder cannot be written
};
// Read from what ffmpeg said last and from what a download left out.
FailureCause CauseOf(const RunOutcome& outcome);

// What the end of a run hands on.
using RunDone = std::function<void(const RunOutcome&)>;

// The outcome of an ffmpeg run: a playlist run that left a part out is incomplete, and so is a
// run that ffmpeg ended with 0 though the device filled up under its output.
RunOutcome OutcomeOf(const FFmpegEnd& end);

// `done`, after the MP4 of a conversion that ended well has been checked against `length`: a
// picture or sound shorter by more than a target duration (ffmpeg left part of the input out, or
// the server cut it) makes it incomplete, whatever ffmpeg's code said.
RunDone CheckedLength(const std::string& mp4, const playlist::PlaylistLength& length, RunDone done);

// `done`, after the MP4 that ffmpeg made under its temporary name has been put under `mp4`: one
// that ended well, or whole with a gap that the box names. Any other run's file is removed, and
// `mp4` stays as it was.
RunDone Placed(const std::string& mp4, RunDone done);

// `command`, which writes an MP4, taking the given audio streams and adding the subtitles.
Command WithTracks(Command command, const std::vector<AudioTag>& audio,
                   const std::vector<SubtitleTag>& subtitles);

// What a failed download did to its TS: nothing, made or emptied it, or wrote part of the stream.
enum class TsWrite { None, Empty, Partial };

}  // namespace velmora
