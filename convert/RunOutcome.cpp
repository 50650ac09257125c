#include "convert/RunOutcome.h"

#include "core/Text.h"
#include "ffmpeg/Mp4Lengths.h"
#include "ffmpeg/PartFile.h"

namespace velmora {
namespace {

// A conversion that ended well, checked against the length its playlist gives: a picture or
// sound shorter by more than a target duration (ffmpeg left part of the input out, or the server
// cut it) makes it incomplete, whatever ffmpeg's code said.
RunOutcome WithLengthChecked(RunOutcome outcome, const StreamLengths& lengths,
                             const playlist::PlaylistLength& length) {
    double shortest = -1;
    for (double stream : {lengths.video, lengths.audio}) {
        if (stream >= 0 && (shortest < 0 || stream < shortest)) shortest = stream;
    }
    if (shortest < 0 || length.seconds - shortest <= length.targetDuration) return outcome;
    outcome.code = kIncomplete;
    outcome.missing =
        Format("The MP4 lasts %.1f s of the playlist's %.1f s", shortest, length.seconds);
    outcome.incompleteOutput = true;
    return outcome;
}

}  // namespace

FailureCause CauseOf(const RunOutcome& outcome) {
    for (const std::string* said : {&outcome.lastError, &outcome.missing}) {
        if (said->find("No space left on device") != std::string::npos)
            return FailureCause::NoSpace;
        if (said->find("Permission denied") != std::string::npos ||
            said->find("Read-only file system") != std::string::npos)
            return FailureCause::NotWritable;
    }
    return FailureCause::Other;
}

RunDone CheckedLength(const std::string& mp4, const playlist::PlaylistLength& length,
                      RunDone done) {
    return [mp4, length, done](const RunOutcome& outcome) {
        if (outcome.code != 0) return done(outcome);
        done(WithLengthChecked(outcome, ReadMp4Lengths(mp4), length));
    };
}

RunDone Placed(const std::string& mp4, RunDone done) {
    return [mp4, done](RunOutcome outcome) {
        if (outcome.code != 0 && !outcome.incompleteOutput) {
            DropPart(mp4);
            // ffmpeg's reason names the file the user knows.
            const std::string part = PartPath(mp4);
            if (std::size_t at = outcome.lastError.find(part); at != std::string::npos)
                outcome.lastError.replace(at, part.size(), mp4);
        } else if (Result<void> placed = PlacePart(mp4); !placed) {
            DropPart(mp4);
            outcome = {kNotPlaced};
            outcome.cause = placed.Error();
        }
        done(outcome);
    };
}

Command WithTracks(Command command, const std::vector<AudioTag>& audio,
                   const std::vector<SubtitleTag>& subtitles) {
    if (!audio.empty()) command = WithAudioTracks(std::move(command), audio);
    return WithSubtitleTracks(std::move(command), subtitles);
}

RunOutcome OutcomeOf(const FFmpegEnd& end) {
    RunOutcome outcome{end.code};
    outcome.lastError = end.lastError;
    // ffmpeg may end with 0 though the device filled up under its output: that is not whole.
    if (end.code == 0 && CauseOf(outcome) == FailureCause::NoSpace) outcome.code = kIncomplete;
    if (end.missing) {
        outcome.missing = end.missing->message;
        outcome.incompleteOutput = end.code == 0;
        if (end.code == 0) outcome.code = kIncomplete;
    }
    return outcome;
}

}  // namespace velmora
