/*
 * Builds the status lines and box texts for the end of a download or conversion, and the progress
 * text of a download. The functions change nothing outside themselves: they put together what a
 * RunOutcome, a kept folder and the paths say. The box builders start from a headline, let
 * FailureText add what the run reported, and then add lines on the folder or the kept mirror.
 * Helpers with nothing to say return an empty string, and lines in a box are parted by "\r\n".
 */
#include "convert/ConvertTexts.h"

#include <cmath>
#include <filesystem>

#include "core/Text.h"
#include "ffmpeg/FFmpegProgress.h"
#include "ffmpeg/FFmpegRun.h"

namespace velmora {
namespace {

// Decimal megabytes: 34,500,000 bytes give 34.5.
double Megabytes(std::uintmax_t bytes) { return static_cast<double>(bytes) / 1e6; }

// The folder of `path`: that of a download's TS holds its mirror.
std::string ParentOf(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

// "Deutsch (de)" of each track, after those in `names`.
template <typename Track>
void AddNames(std::string& names, const std::vector<Track>& tracks) {
    // The separator depends on what `names` already holds, so a second call for the subtitles
    // carries on the list of the audio tracks.
    for (const Track& track : tracks) {
        names += (names.empty() ? "" : ", ") + track.name;
        if (!track.language.empty()) names += " (" + track.language + ")";
    }
}

// "\r\n" and `line`; nothing for an empty line.
std::string OnItsOwnLine(const std::string& line) { return line.empty() ? "" : "\r\n" + line; }

// The lines of a success box on a live recording: its length, what it continues, its gaps.
void AddRecording(BoxText& box, const playlist::LiveRecording& recording) {
    box.text += Format("\r\nRecorded live: %s (%d segments)",
                       ClockText(std::lround(recording.seconds)).c_str(), recording.segments);
    if (recording.continued > 0) {
        box.text +=
            Format("\r\nIt begins with the recording kept from an earlier run: %s (%d segments)",
                   ClockText(std::lround(recording.continuedSeconds)).c_str(), recording.continued);
    }
    if (!recording.gaps.empty()) {
        // Gaps turn the success box into a warning, though the conversion itself succeeded.
        box.kind = MsgKind::Warning;
        box.text +=
            "\r\nMissing from the recording, as the server left it out:\r\n" + recording.gaps;
    }
}

}  // namespace

std::string DownloadText(const playlist::MirrorProgress& progress) {
    // A live recording has no known total, so it shows time and size instead of a segment count.
    // Below 100 MB the size has one decimal (34.5 MB), from there on none (240 MB). The seconds
    // are cut, not rounded: 754.9 counts as 754.
    if (progress.recording) {
        double megabytes = Megabytes(progress.bytes);
        return "Recording " + ClockText(static_cast<long>(progress.seconds)) +
               Format(megabytes < 100 ? " - %.1f MB" : " - %.0f MB", megabytes);
    }
    return Format("%d/%d segments - %.1f MB - %.1f MB/s", progress.segmentsDone,
                  progress.segmentsTotal, Megabytes(progress.bytes), progress.bytesPerSecond / 1e6);
}

// The lines come in a fixed order: what was left out, the incomplete MP4, the cause. An empty
// `output` keeps the MP4 line out even when the run left an incomplete file.
std::string FailureText(std::string text, const RunOutcome& outcome, const std::string& output) {
    if (!outcome.missing.empty()) text += "\r\n" + outcome.missing;
    if (outcome.incompleteOutput && !output.empty()) text += "\r\nIncomplete MP4 kept: " + output;
    if (!outcome.cause.empty()) text += "\r\n" + outcome.cause;
    // ffmpeg's last message is a fallback, shown when neither a missing part nor a cause explains
    // the failure.
    if (outcome.missing.empty() && outcome.cause.empty() && !outcome.lastError.empty())
        text += "\r\nffmpeg: " + outcome.lastError;
    return text;
}

std::string KeptMirrorText(const std::optional<KeptFolder>& mirror, bool recording) {
    if (!mirror) return {};
    // A recording is named by the playlist inside its folder, which can be given to Convert as it
    // is; another download by the folder alone.
    if (recording) {
        std::string playlist = JoinPath(mirror->path, "playlist.m3u8");
        return Format("The recording is kept: %s (%.1f MB)", playlist.c_str(),
                      Megabytes(mirror->bytes));
    }
    return Format("Downloaded files kept for the next try: %s (%.1f MB)", mirror->path.c_str(),
                  Megabytes(mirror->bytes));
}

// Any cause but NotWritable gets the text for a full device, so callers must rule out
// FailureCause::Other first.
std::string FolderCauseText(FailureCause cause, const std::string& folder,
                            const std::optional<KeptFolder>& mirror) {
    if (cause == FailureCause::NotWritable) return "The folder " + folder + " cannot be written.";
    std::string text = "No space left on the device of " + folder + ".";
    if (mirror) {
        text += Format(
            "\r\nThe download folder %s keeps %.1f MB for the next try; free some "
            "space and click Convert again.",
            mirror->path.c_str(), Megabytes(mirror->bytes));
    }
    return text;
}

std::string LeftOutText(const RunOutcome& fetched) {
    // One audio and two subtitle tracks give "1 audio track and 2 subtitle tracks", the verb
    // "were", and the options "--audio all --subs all". A single track in total switches to "was"
    // and "it".
    const std::size_t audio = fetched.download.audioLeftOut.size(),
                      subs = fetched.download.subtitlesLeftOut.size();
    if (audio + subs == 0) return {};
    std::string names, counts, options;
    AddNames(names, fetched.download.audioLeftOut);
    AddNames(names, fetched.download.subtitlesLeftOut);
    if (audio > 0) {
        counts = Format("%zu audio track%s", audio, audio == 1 ? "" : "s");
        options = "--audio all";
    }
    if (subs > 0) {
        counts += Format("%s%zu subtitle track%s", counts.empty() ? "" : " and ", subs,
                         subs == 1 ? "" : "s");
        options += options.empty() ? "--subs all" : " --subs all";
    }
    const bool one = audio + subs == 1;
    return Format(
        "\r\n%s of the playlist %s left out: %s. To add %s, choose %s under \"Tracks...\" and "
        "click Convert again (or give %s).",
        counts.c_str(), one ? "was" : "were", names.c_str(), one ? "it" : "them",
        one ? "it" : "them", options.c_str());
}

std::string GapText(const RunOutcome& fetched) {
    // A run without a known length says nothing here, just as one without gaps.
    if (!fetched.download.length || fetched.download.length->gapSegments == 0) return {};
    const int segments = fetched.download.length->gapSegments;
    return Format(
        "\r\nDeclared missing by the stream (EXT-X-GAP): %d segment%s, %.1f s; the rest keeps its "
        "place in time.",
        segments, segments == 1 ? "" : "s", fetched.download.length->gapSeconds);
}

std::string RefusedFormatText(const RunOutcome& outcome) {
    // The case is known by ffmpeg's own wording in its last message, so the match depends on that
    // text staying the same.
    if (outcome.lastError.find("Format not on whitelist") == std::string::npos) return {};
    return "A playlist over https that the downloader cannot take is not read by ffmpeg either: "
           "it would fetch its segments and keys without checking their certificates.";
}

std::string CauseLine(const RunOutcome& outcome) {
    // What was left out outranks the exit code, and the code outranks ffmpeg's last message: one
    // line has room for one reason.
    if (!outcome.missing.empty()) return outcome.missing;
    if (outcome.code == kNoFFmpeg) return kNoFFmpegStatus;
    return outcome.lastError.empty() ? "" : "ffmpeg: " + outcome.lastError;
}

std::string ConversionFailedStatus(int code) { return Format("Conversion failed (exit=%d)", code); }

BoxText ConversionDoneBox(const std::string& outPath, const RunOutcome& outcome,
                          const std::string& more) {
    BoxText box{MsgKind::Information, "Conversion complete!\r\n" + outPath};
    // A recording's lines go before `more`, and its gaps may raise the box to a warning.
    if (outcome.download.recording) AddRecording(box, *outcome.download.recording);
    box.text += more;
    return box;
}

std::string ConversionFailedBox(const std::string& outPath, const RunOutcome& outcome) {
    // A full device has had its output removed, so FailureText gets an empty path then and names
    // no incomplete MP4. With another cause it gets outPath.
    FailureCause cause = CauseOf(outcome);
    std::string text =
        FailureText(Format("Conversion failed (exit=%d). Please check the URL", outcome.code),
                    outcome, cause == FailureCause::NoSpace ? std::string() : outPath);
    if (cause != FailureCause::Other) text += "\r\n" + FolderCauseText(cause, ParentOf(outPath));
    return text;
}

std::string DownloadFailedStatus(int code, TsWrite ts, bool removed) {
    // `removed` matters only for a partial TS. Each of the three formats takes exactly one %d, the
    // exit code.
    return Format(ts != TsWrite::Partial ? "Download failed (exit=%d). No TS written"
                  : removed              ? "Download failed (exit=%d). Partial TS removed"
                                         : "Download failed (exit=%d). Partial TS kept",
                  code);
}

std::string DownloadFailedBox(const RunOutcome& fetched, const std::string& tsPath, TsWrite ts,
                              const std::optional<KeptFolder>& mirror) {
    const FailureCause cause = CauseOf(fetched);
    std::string text = Format("Download failed (exit=%d).", fetched.code);
    // When the folder is to blame, the box ends here: the advice to fix the network and the line
    // on the partial TS would mislead.
    if (cause != FailureCause::Other)
        return FailureText(text, fetched) + "\r\n" +
               FolderCauseText(cause, ParentOf(tsPath), mirror);
    text += Format(ts == TsWrite::Partial ? "\r\nPartial TS kept (may be playable): %s"
                                          : "\r\nNo partial TS: nothing was written to %s",
                   tsPath.c_str());
    text += "\r\nFix the network and click Convert again to retry.";
    // The mirror's line is set off by a break only when there is a mirror, so the box never ends
    // in an empty line.
    return FailureText(text, fetched) +
           OnItsOwnLine(KeptMirrorText(mirror, fetched.download.recording.has_value()));
}

std::string RemoteConversionFailedBox(const RunOutcome& converted, const std::string& tsPath,
                                      const std::string& outPath,
                                      const std::optional<KeptFolder>& mirror) {
    const FailureCause cause = CauseOf(converted);
    // On a full device the box names no kept TS and speaks of the folder that holds the TS and its
    // mirror. Other causes get the general text with the TS path and, if ffmpeg left one, the
    // incomplete MP4.
    if (cause == FailureCause::NoSpace)
        return FailureText(Format("Conversion failed (exit=%d).", converted.code), converted) +
               "\r\n" + FolderCauseText(cause, ParentOf(tsPath), mirror);
    return FailureText(
               Format("Conversion failed (exit=%d). TS kept: %s", converted.code, tsPath.c_str()),
               converted, outPath) +
           OnItsOwnLine(KeptMirrorText(mirror, converted.download.recording.has_value()));
}

std::string RemoteStoppedStatus(const std::optional<KeptFolder>& mirror, bool recording) {
    // An empty text means that nothing was kept, and the plain stopped status stands alone.
    const std::string kept = KeptMirrorText(mirror, recording);
    return kept.empty() ? kStoppedStatus : std::string(kStoppedStatus) + ". " + kept;
}

}  // namespace velmora
