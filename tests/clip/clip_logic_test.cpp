// The clip editor's pure rules: probe text, time text, output names, the pieces an export cuts,
// their commands, the concat list and the byte-order mark; and the JPEG decoder.

#include <gtest/gtest.h>

#include "ClipLogic.h"
#include "ClipTestSupport.h"
#include "JpegImage.h"
#include "process.h"

namespace velmora {
namespace {

using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

TEST(ClipProbeText, Duration) {
    struct Row {
        const char* name;
        std::string text;
        int seconds;
    } rows[] = {
        {"hours minutes seconds", "  Duration: 01:02:03.45, start: 0.000000, bitrate", 3723},
        {"fraction dropped", "Duration: 00:01:05.99, start", 65},
        {"half a second is nothing", "Duration: 00:00:00.50, start", 0},
        {"not available", "Duration: N/A, start: 0.000000", 0},
        {"first of two", "Duration: 00:00:04.00\nDuration: 00:00:09.00", 4},
        {"key is case-sensitive", "duration: 00:00:04.00", 0},
        {"no key", "Invalid data found when processing input", 0},
        {"cut short", "Duration: 00:0", 0},
        {"empty", "", 0},
        {"long file", "Duration: 19:00:00.00,", 68400},
    };
    for (const Row& row : rows) EXPECT_EQ(DurationFromProbe(row.text), row.seconds) << row.name;
}

TEST(ClipProbeText, VideoSize) {
    std::string far = "Stream #0:0: Video: h264" + std::string(300, ' ') + "1280x720";
    struct Row {
        const char* name;
        std::string text;
        std::string size;
    } rows[] = {
        {"hex tag and 420 passed over",
         "Stream #0:0(und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), "
         "1280x720 [SAR 1:1 DAR 16:9], 30 fps",
         "1280x720"},
        {"plain", "Video: mpeg2video, 160x120, 25 fps", "160x120"},
        {"size beyond 300 characters", far, ""},
        {"no video line", "Audio: aac, 44100 Hz, 1920x1080", ""},
        {"x without a second number", "Video: foo 12x, bar", ""},
        {"before the video line does not count", "640x480 Video: none", ""},
        {"hex tag alone", "Video: rawvideo (0x00000000)", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(VideoSizeFromProbe(row.text), row.size) << row.name;
}

TEST(ClipTimeText, MinutesAndSeconds) {
    struct Row {
        int seconds;
        const char* text;
    } rows[] = {{0, "00:00"},    {5, "00:05"},     {65, "01:05"},     {3723, "62:03"},
                {3725, "62:05"}, {6000, "100:00"}, {70000, "1166:40"}};
    for (const Row& row : rows) EXPECT_EQ(TimeText(row.seconds), row.text) << row.seconds;
}

TEST(ClipNames, OutputsAndWorkFolder) {
    EXPECT_EQ(SuggestedOutput("/v/talk.ts"), "/v/talkcit.mp4");
    EXPECT_EQ(SuggestedOutput("/clips/a.b.mp4"), "/clips/a.bcit.mp4");
    EXPECT_EQ(SuggestedOutput("/v.d/talk"), "/v.d/talkcit.mp4");
    EXPECT_EQ(EditedOutput("/out", "/v/talk.ts"), "/out/talk_edited.mp4");
    EXPECT_EQ(EditedOutput("/out/", "/v/a b.mkv"), "/out/a b_edited.mp4");
    EXPECT_EQ(ClipWorkDir("/tmp"), "/tmp/Morvex_clip/");
    EXPECT_EQ(ClipWorkDir("/tmp/"), "/tmp/Morvex_clip/");
    EXPECT_EQ(FileNamePart("/a/b c.mp4"), "b c.mp4");
}

TEST(ClipPlan, KeptPieces) {
    using P = Piece;
    struct Row {
        const char* name;
        std::vector<Segment> segments;
        int duration;
        std::vector<Piece> pieces;
        std::vector<std::string> names;
    } rows[] = {
        {"nothing deleted", {}, 60, {P{0, 0, true}}, {"seg_0_end.mp4"}},
        {"head deleted", {{0, 10}}, 60, {P{10, 0, true}}, {"seg_10_end.mp4"}},
        {"middle deleted",
         {{10, 20}},
         60,
         {P{0, 10}, P{20, 0, true}},
         {"seg_0_10.mp4", "seg_20_end.mp4"}},
        {"sorted by start",
         {{40, 50}, {10, 20}},
         60,
         {P{0, 10}, P{20, 40}, P{50, 0, true}},
         {"seg_0_10.mp4", "seg_20_40.mp4", "seg_50_end.mp4"}},
        {"overlapping", {{10, 30}, {20, 40}}, 60, {P{0, 10}, P{40, 0, true}}, {}},
        {"adjacent", {{10, 20}, {20, 30}}, 60, {P{0, 10}, P{30, 0, true}}, {}},
        {"ends at the duration", {{30, 60}}, 60, {P{0, 30}}, {"seg_0_30.mp4"}},
        {"everything deleted", {{0, 60}}, 60, {}, {}},
        {"duplicates", {{10, 20}, {10, 20}}, 60, {P{0, 10}, P{20, 0, true}}, {}},
        // A segment inside an earlier one must not bring back time the earlier one deletes.
        {"nested", {{10, 40}, {15, 20}}, 60, {P{0, 10}, P{40, 0, true}}, {}},
        {"nested then more",
         {{10, 40}, {15, 20}, {45, 50}},
         60,
         {P{0, 10}, P{40, 45}, P{50, 0, true}},
         {}},
        {"past 65535 seconds",
         {{70000, 70010}},
         80000,
         {P{0, 70000}, P{70010, 0, true}},
         {"seg_0_70000.mp4", "seg_70010_end.mp4"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Piece> pieces = PlanPieces(row.segments, row.duration);
        EXPECT_EQ(pieces, row.pieces);
        for (size_t i = 0; i < row.names.size() && i < pieces.size(); ++i)
            EXPECT_EQ(PieceFileName(pieces[i]), row.names[i]);
    }
}

TEST(ClipPlan, PieceCommands) {
    using C = Command;
    struct Row {
        const char* name;
        Piece piece;
        std::string crop;
        Command command;
    } rows[] = {
        // "-ss 0" after the input would drop the first key frame of a video with B-frames.
        {"copy from 0", {0, 10}, "", C{"ff", "-y", "-i", "in", "-to", "10", "-c", "copy", "p"}},
        {"copy tail from 0", {0, 0, true}, "", C{"ff", "-y", "-i", "in", "-c", "copy", "p"}},
        {"copy from 5",
         {5, 10},
         "",
         C{"ff", "-y", "-i", "in", "-ss", "5", "-to", "10", "-c", "copy", "p"}},
        {"copy tail from 5",
         {5, 0, true},
         "",
         C{"ff", "-y", "-i", "in", "-ss", "5", "-c", "copy", "p"}},
        {"crop from 0",
         {0, 10},
         "80:60:0:0",
         C{"ff", "-y", "-i", "in", "-ss", "0", "-to", "10", "-vf", "crop=80:60:0:0", "-c:v",
           "libx264", "-preset", "veryfast", "-c:a", "aac", "p"}},
        {"crop tail",
         {3, 0, true},
         "80:60:0:0",
         C{"ff", "-y", "-i", "in", "-ss", "3", "-vf", "crop=80:60:0:0", "-c:v", "libx264",
           "-preset", "veryfast", "-c:a", "aac", "p"}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(PieceCommand("ff", "in", row.piece, row.crop, "p"), row.command) << row.name;
}

TEST(ClipConcatList, QuotedLines) {
    struct Row {
        std::string path;
        std::string line;
    } rows[] = {
        {"/tmp/Morvex_clip/seg_0_10.mp4", "file '/tmp/Morvex_clip/seg_0_10.mp4'"},
        {"/tmp/a b/seg_0_end.mp4", "file '/tmp/a b/seg_0_end.mp4'"},
        {"/tmp/it's/x.mp4", "file '/tmp/it'\\''s/x.mp4'"},
        {"/tmp/back\\slash/é.mp4", "file '/tmp/back\\slash/é.mp4'"},
    };
    for (const Row& row : rows) EXPECT_EQ(ConcatLine(row.path), row.line);
    EXPECT_EQ(ConcatList({"/a", "/b"}), "file '/a'\r\nfile '/b'\r\n");
    EXPECT_EQ(ConcatList({}), "");
}

TEST(ClipConcatList, StripUtf8Bom) {
    struct Row {
        const char* name;
        std::string before;
        std::string after;
    } rows[] = {
        {"mark removed",
         "\xEF\xBB\xBF"
         "file 'a'\r\n",
         "file 'a'\r\n"},
        {"mark alone", "\xEF\xBB\xBF", ""},
        {"no mark", "file 'a'\r\n", "file 'a'\r\n"},
        {"too short", "\xEF\xBB", "\xEF\xBB"},
        {"only the first mark", "\xEF\xBB\xBF\xEF\xBB\xBF", "\xEF\xBB\xBF"},
        {"empty", "", ""},
    };
    TempFolder folder("bom");
    for (const Row& row : rows) {
        WriteFile(folder / "list.txt", row.before);
        StripUtf8Bom(folder / "list.txt");
        EXPECT_EQ(ReadFile(folder / "list.txt"), row.after) << row.name;
    }
    StripUtf8Bom(folder / "missing.txt");
    EXPECT_FALSE(std::filesystem::exists(folder / "missing.txt"));
}

TEST(ClipJpeg, DecodesFramesAndRefusesOtherFiles) {
    TempFolder folder("jpeg");
    std::string jpeg = folder / "frame.jpg";
    // A frame as the editor grabs it: 480 pixels wide.
    ASSERT_EQ(platform::RunChild({{test::RealFFmpeg(), "-y", "-i", test::SampleMedia().mp4.string(),
                                   "-frames:v", "1", "-vf", "scale=480:-1", jpeg},
                                  {},
                                  {},
                                  30000}),
              0);
    auto image = DecodeJpegFile(jpeg);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 480);
    EXPECT_EQ(image->height, 360);
    EXPECT_EQ(image->rgb.size(), 480u * 360u * 3u);

    std::string content = ReadFile(jpeg);
    WriteFile(folder / "text.jpg", "not a picture");
    WriteFile(folder / "empty.jpg", "");
    WriteFile(folder / "header.jpg", content.substr(0, 20));
    for (const char* name : {"text.jpg", "empty.jpg", "header.jpg", "missing.jpg"})
        EXPECT_FALSE(DecodeJpegFile(folder / name)) << name;
    // A picture cut off after its header still gives its full size (libjpeg fills the rest).
    WriteFile(folder / "cut.jpg", content.substr(0, content.size() / 2));
    auto cut = DecodeJpegFile(folder / "cut.jpg");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->width, 480);
}

}  // namespace
}  // namespace velmora
