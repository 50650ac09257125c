// The texts of the status line and boxes that a conversion's end builds, from what its run left.

#include <gtest/gtest.h>

#include "convert/ConvertTexts.h"
#include "ffmpeg/FFmpegRun.h"

namespace velmora {
namespace {

TEST(DownloadText, SegmentsBytesAndRate) {
    // Sizes are in decimal megabytes: 34500000 bytes are 34.5 MB, and 4200000 bytes a second are
    // 4.2 MB/s.
    EXPECT_EQ(DownloadText({15, 120, 34500000, 4200000}), "15/120 segments - 34.5 MB - 4.2 MB/s");
    // Before the first segment arrives the text keeps its full shape, with zeros in place of the
    // size and rate.
    EXPECT_EQ(DownloadText({0, 6, 0, 0}), "0/6 segments - 0.0 MB - 0.0 MB/s");
}

TEST(DownloadText, ARecordingGivesItsTimeAndSize) {
    // With the recording flag set, the time replaces the segment count and the rate is dropped:
    // 754 s are 12 * 60 + 34, so 12:34.
    EXPECT_EQ(DownloadText({3, 3, 12300000, 0, true, 754}), "Recording 12:34 - 12.3 MB");
    // The seconds are padded to two digits, 61 s being 1:01, and a size in the hundreds loses its
    // decimal: 240400000 bytes read 240 MB.
    EXPECT_EQ(DownloadText({3, 3, 240400000, 0, true, 61}), "Recording 1:01 - 240 MB");
}

// Builds the part of a run's result that the texts read. The parameters are not in the order of
// the struct's fields, where the incomplete flag comes before the last error; keep that in mind
// when adding an argument.
RunOutcome Outcome(int code, std::string missing, std::string lastError, std::string cause = {},
                   bool incomplete = false) {
    RunOutcome outcome{code, std::move(missing), incomplete, std::move(lastError)};
    outcome.cause = std::move(cause);
    return outcome;
}

// What a failure box adds to its first line: what was left out, the incomplete MP4, the cause,
// and ffmpeg's last line only when nothing else says why.
TEST(FailureText, NamesWhatSaysMostOfWhy) {
    // The "x" in the last four rows is an ffmpeg line that must not show up, because the missing
    // part or the cause already explains the failure. The kept MP4 is named when the run is marked
    // incomplete and there is also a path to name; the fourth and fifth rows differ in that path
    // alone.
    const struct {
        RunOutcome outcome;
        std::string output, text;
    } rows[] = {
        {Outcome(1, "", "Invalid data"), "/o.mp4", "Failed.\r\nffmpeg: Invalid data"},
        {Outcome(1, "", ""), "/o.mp4", "Failed."},
        {Outcome(kIncomplete, "Missing file: /a.ts", "x"), "", "Failed.\r\nMissing file: /a.ts"},
        {Outcome(kIncomplete, "gap", "x", "", true), "/o.mp4",
         "Failed.\r\ngap\r\nIncomplete MP4 kept: /o.mp4"},
        {Outcome(kIncomplete, "gap", "x", "", true), "", "Failed.\r\ngap"},
        {Outcome(kIncomplete, "", "x", "HTTP 403 Forbidden"), "", "Failed.\r\nHTTP 403 Forbidden"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(FailureText("Failed.", row.outcome, row.output), row.text) << row.text;
}

// What stays for the next try after a failure or a stop, with its size.
TEST(KeptTexts, NameTheFolderAndItsSize) {
    const KeptFolder mirror{"/out/.velmora-ab", 2500000};
    // Nothing kept gives an empty text, so a status or box can be built without a stray line.
    EXPECT_EQ(KeptMirrorText(std::nullopt, false), "");
    EXPECT_EQ(KeptMirrorText(mirror, false),
              "Downloaded files kept for the next try: /out/.velmora-ab (2.5 MB)");
    // For a recording the text points at the playlist inside the folder, not at the folder itself.
    EXPECT_EQ(KeptMirrorText(mirror, true),
              "The recording is kept: /out/.velmora-ab/playlist.m3u8 (2.5 MB)");
    EXPECT_EQ(RemoteStoppedStatus(std::nullopt, false), "Stopped");
    EXPECT_EQ(RemoteStoppedStatus(mirror, false),
              "Stopped. Downloaded files kept for the next try: /out/.velmora-ab (2.5 MB)");
    // The kept folder is passed here but not mentioned: its size matters when space ran out, not
    // when the folder refuses writing.
    EXPECT_EQ(FolderCauseText(FailureCause::NotWritable, "/out", mirror),
              "The folder /out cannot be written.");
    EXPECT_EQ(FolderCauseText(FailureCause::NoSpace, "/out"),
              "No space left on the device of /out.");
    EXPECT_EQ(FolderCauseText(FailureCause::NoSpace, "/out", mirror),
              "No space left on the device of /out.\r\nThe download folder /out/.velmora-ab keeps "
              "2.5 MB for the next try; free some space and click Convert again.");
}

// Makes the given number of left-out tracks of each kind, at most three, because the language
// table has three entries. The second track has no language, which covers a name shown without
// parentheses.
RunOutcome LeftOut(int audio, int subtitles) {
    RunOutcome outcome;
    const char* languages[] = {"de", "", "fr"};
    for (int i = 0; i < audio; ++i)
        outcome.download.audioLeftOut.push_back({languages[i], "Audio" + std::to_string(i)});
    for (int i = 0; i < subtitles; ++i)
        outcome.download.subtitlesLeftOut.push_back({languages[i], "Subs" + std::to_string(i), ""});
    return outcome;
}

TEST(LeftOutText, NamesTheTracksAndHowToAddThem) {
    // "it" or "them" goes by the sum of both kinds, while each noun goes by its own count: one
    // audio and three subtitle tracks read "1 audio track and 3 subtitle tracks" and then "add
    // them". The options at the end name just the kinds that were left out.
    const struct {
        int audio, subtitles;
        std::string text;
    } rows[] = {
        {0, 0, ""},
        {1, 0,
         "\r\n1 audio track of the playlist was left out: Audio0 (de). To add it, choose it "
         "under \"Tracks...\" and click Convert again (or give --audio all)."},
        {2, 0,
         "\r\n2 audio tracks of the playlist were left out: Audio0 (de), Audio1. To add them, "
         "choose them under \"Tracks...\" and click Convert again (or give --audio all)."},
        {0, 1,
         "\r\n1 subtitle track of the playlist was left out: Subs0 (de). To add it, choose it "
         "under \"Tracks...\" and click Convert again (or give --subs all)."},
        {1, 3,
         "\r\n1 audio track and 3 subtitle tracks of the playlist were left out: Audio0 (de), "
         "Subs0 (de), Subs1, Subs2 (fr). To add them, choose them under \"Tracks...\" and click "
         "Convert again (or give --audio all --subs all)."},
    };
    for (const auto& row : rows)
        EXPECT_EQ(LeftOutText(LeftOut(row.audio, row.subtitles)), row.text) << row.text;
}

TEST(GapText, SaysHowMuchTheStreamDeclaredMissing) {
    RunOutcome outcome;
    EXPECT_EQ(GapText(outcome), "");
    // A known length without gaps must read the same as no length at all.
    outcome.download.length = playlist::PlaylistLength{};
    EXPECT_EQ(GapText(outcome), "");
    outcome.download.length->gapSegments = 1;
    outcome.download.length->gapSeconds = 4;
    EXPECT_EQ(GapText(outcome),
              "\r\nDeclared missing by the stream (EXT-X-GAP): 1 segment, 4.0 s; the rest keeps "
              "its place in time.");
    // Only the count changes here, to check the plural; the seconds stay at 4.
    outcome.download.length->gapSegments = 3;
    EXPECT_NE(GapText(outcome).find(": 3 segments, "), std::string::npos);
}

// A batch item's line: what it left out, no ffmpeg, or ffmpeg's last line.
TEST(CauseLine, SaysWhyAnItemFailed) {
    EXPECT_EQ(CauseLine(Outcome(kIncomplete, "Missing file: /a.ts", "x")), "Missing file: /a.ts");
    EXPECT_EQ(CauseLine(Outcome(kNoFFmpeg, "", "")), "ffmpeg not found");
    EXPECT_EQ(CauseLine(Outcome(1, "", "Invalid data")), "ffmpeg: Invalid data");
    EXPECT_EQ(CauseLine(Outcome(1, "", "")), "");
    // An ordinary error yields no text. The whitelist message yields one, whose wording is left
    // open here.
    EXPECT_EQ(RefusedFormatText(Outcome(1, "", "x")), "");
    EXPECT_NE(RefusedFormatText(Outcome(1, "", "Format not on whitelist 'hls'")), "");
}

// The end of a download and of the conversion after it: the status and the box say what became
// of the TS and the mirror, and name the folder where it was the cause.
TEST(DownloadFailure, StatusAndBoxSayWhatIsKept) {
    const KeptFolder mirror{"/out/.velmora-ab", 1000000};
    // The flag at the end tells whether the partial TS was removed, and it shows in the text for
    // Partial alone. An empty TS reads like none, even with the flag set.
    EXPECT_EQ(DownloadFailedStatus(1, TsWrite::None, false),
              "Download failed (exit=1). No TS written");
    EXPECT_EQ(DownloadFailedStatus(1, TsWrite::Empty, true),
              "Download failed (exit=1). No TS written");
    EXPECT_EQ(DownloadFailedStatus(1, TsWrite::Partial, true),
              "Download failed (exit=1). Partial TS removed");
    EXPECT_EQ(DownloadFailedStatus(1, TsWrite::Partial, false),
              "Download failed (exit=1). Partial TS kept");
    // The parts come in a fixed order: the failure, what became of the TS, the advice, ffmpeg's
    // line, and last the kept folder.
    EXPECT_EQ(DownloadFailedBox(Outcome(1, "", "Connection refused"), "/out/output.ts",
                                TsWrite::Partial, mirror),
              "Download failed (exit=1).\r\nPartial TS kept (may be playable): /out/output.ts"
              "\r\nFix the network and click Convert again to retry.\r\nffmpeg: Connection "
              "refused\r\nDownloaded files kept for the next try: /out/.velmora-ab (1.0 MB)");
    // Without a kept folder the box ends at ffmpeg's line.
    EXPECT_EQ(DownloadFailedBox(Outcome(1, "", "x"), "/out/output.ts", TsWrite::None, {}),
              "Download failed (exit=1).\r\nNo partial TS: nothing was written to "
              "/out/output.ts\r\nFix the network and click Convert again to retry.\r\nffmpeg: x");
    // ffmpeg's own message marks a full disk. The advice about the network and the line on the
    // partial TS then give way to the cause, which names the folder of the TS path: /out for
    // /out/output.ts.
    EXPECT_EQ(DownloadFailedBox(Outcome(1, "", "No space left on device"), "/out/output.ts",
                                TsWrite::Partial, {}),
              "Download failed (exit=1).\r\nffmpeg: No space left on device\r\nNo space left on "
              "the device of /out.");
    // The download had succeeded, so the TS is named in the first line. With a full disk, as in
    // the next check, that line is shortened and the kept folder's size is given instead, 1.0 MB
    // for 1000000 bytes.
    EXPECT_EQ(RemoteConversionFailedBox(Outcome(1, "", "x"), "/out/output.ts", "/out/o.mp4", {}),
              "Conversion failed (exit=1). TS kept: /out/output.ts\r\nffmpeg: x");
    EXPECT_EQ(RemoteConversionFailedBox(Outcome(1, "", "No space left on device"), "/out/output.ts",
                                        "/out/o.mp4", mirror),
              "Conversion failed (exit=1).\r\nffmpeg: No space left on device\r\nNo space left "
              "on the device of /out.\r\nThe download folder /out/.velmora-ab keeps 1.0 MB for "
              "the next try; free some space and click Convert again.");
}

TEST(ConversionEnd, SuccessNamesTheRecordingAndFailureTheFolder) {
    RunOutcome recorded;
    recorded.download.recording = playlist::LiveRecording{};
    recorded.download.recording->seconds = 75;
    recorded.download.recording->segments = 15;
    // 75 s appear as 1:15, and the extra text is appended as given, so it must bring its own line
    // break.
    BoxText box = ConversionDoneBox("/out/o.mp4", recorded, "\r\nmore");
    EXPECT_EQ(box.kind, MsgKind::Information);
    EXPECT_EQ(box.text,
              "Conversion complete!\r\n/out/o.mp4\r\nRecorded live: 1:15 (15 segments)"
              "\r\nmore");
    // A recording with gaps still counts as complete, but its box turns from information into a
    // warning.
    recorded.download.recording->gaps = "seg7.ts";
    EXPECT_EQ(ConversionDoneBox("/out/o.mp4", recorded, "").kind, MsgKind::Warning);
    // A default outcome holds no recording, so nothing follows the path.
    EXPECT_EQ(ConversionDoneBox("/o.mp4", {}, "").text, "Conversion complete!\r\n/o.mp4");
    EXPECT_EQ(ConversionFailedStatus(kIncomplete), "Conversion failed (exit=-3)");
    // "Permission denied" in ffmpeg's last line adds the sentence about the folder, taken from the
    // MP4's path.
    EXPECT_EQ(ConversionFailedBox("/out/o.mp4", Outcome(1, "", "Permission denied")),
              "Conversion failed (exit=1). Please check the URL\r\nffmpeg: Permission denied"
              "\r\nThe folder /out cannot be written.");
}

}  // namespace
}  // namespace velmora
