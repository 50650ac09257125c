// The clip editor's pure rules: probe text, time text, output names, the pieces an export cuts,
// their commands, the concat list and the byte-order mark; and the JPEG decoder.

#include <gtest/gtest.h>

#include "clip/logic/ClipLogic.h"
#include "clip/logic/JpegImage.h"
#include "platform/process.h"
#include "tests/clip/ClipTestSupport.h"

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
        {"a hundred hours and more", "Duration: 123:04:05.99, start", 443045},
        {"a malformed field counts as 0", "Duration: 00:1?:05.00, start", 5},
        {"beyond what an int holds", "Duration: 99999999999:00:00.00,", 2147483647},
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
        CutPiece piece;
        std::string crop;
        Command command;
    } rows[] = {
        // A copy cut begins where its plan says, without a seek at the file's start.
        {"copy from 0",
         {{0, 10}, {0, 9960000, 10000000}},
         "",
         C{"ff", "-y", "-to", "9.96", "-i", "in", "-to", "10", "-i", "in", "-map", "0:V:0?", "-map",
           "1:a:0?", "-c", "copy", "-copypriorss:a", "0", "p"}},
        {"copy tail from 0",
         {{0, 0, true}, {0, 0, 0}},
         "",
         C{"ff", "-y", "-i", "in", "-map", "0:V:0?", "-map", "0:a:0?", "-c", "copy",
           "-copypriorss:a", "0", "p"}},
        {"copy from a key frame before 7",
         {{7, 10}, {5005000, 9960000, 10010000}},
         "",
         C{"ff",   "-y",     "-ss",   "5.005",  "-to",   "9.96", "-i",
           "in",   "-ss",    "5.005", "-to",    "10.01", "-i",   "in",
           "-map", "0:V:0?", "-map",  "1:a:0?", "-c",    "copy", "-copypriorss:a",
           "0",    "p"}},
        {"copy tail from a key frame",
         {{7, 0, true}, {5000000, 0, 0}},
         "",
         C{"ff", "-y", "-ss", "5", "-i", "in", "-map", "0:V:0?", "-map", "0:a:0?", "-c", "copy",
           "-copypriorss:a", "0", "p"}},
        // A re-encoded cut starts at its very second, whatever the copy plan says.
        {"crop from 0",
         {{0, 10}, {}},
         "80:60:0:0",
         C{"ff",   "-y",        "-ss",     "0",       "-to",
           "10",   "-i",        "in",      "-vf",     "crop=80:60:0:0",
           "-sn",  "-c:v",      "libx264", "-preset", "veryfast",
           "-c:a", "pcm_s16le", "-f",      "mov",     "p"}},
        {"crop tail",
         {{3, 0, true}, {1000000, 0, 0}},
         "80:60:0:0",
         C{"ff", "-y", "-ss", "3", "-i", "in", "-vf", "crop=80:60:0:0", "-sn", "-c:v", "libx264",
           "-preset", "veryfast", "-c:a", "pcm_s16le", "-f", "mov", "p"}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(PieceCommand("ff", "in", row.piece, row.crop, "p"), row.command) << row.name;
}

TEST(ClipVideoPackets, ReadFromFFprobesText) {
    using V = VideoPacket;
    struct Row {
        const char* name;
        std::string text;
        std::vector<VideoPacket> packets;
    } rows[] = {
        {"an MP4 with B-frames",
         "packet|pts_time=0.000000|dts_time=-0.080000|flags=K_\n"
         "packet|pts_time=0.120000|dts_time=-0.040000|flags=__\n"
         "packet|pts_time=0.040000|dts_time=0.000000|flags=__\n"
         "format|start_time=0.000000\n",
         {V{0, -80000, true}, V{120000, -40000, false}, V{40000, 0, false}}},
        // Times count from the file's start, as ffmpeg's -ss does.
        {"a transport stream with side data",
         "packet|pts_time=1.480000|dts_time=1.400000|flags=K_|side_data|\n"
         "\n"
         "packet|pts_time=6.480000|dts_time=6.400000|flags=K_|side_data|\n"
         "\n"
         "format|start_time=1.456778\n",
         {V{23222, -56778, true}, V{5023222, 4943222, true}}},
        {"no decoding time",
         "packet|pts_time=2.5|dts_time=N/A|flags=K_\n",
         {V{2500000, 2500000, true}}},
        {"no presentation time",
         "packet|pts_time=N/A|dts_time=1.000000|flags=K_\npacket|pts_time=1.04|flags=__\n",
         {V{1040000, 1040000, false}}},
        {"digits beyond microseconds dropped",
         "packet|pts_time=10.0100119|dts_time=10.01|flags=__D\n",
         {V{10010011, 10010000, false}}},
        {"no start time",
         "packet|pts_time=3|flags=K\nformat|start_time=N/A\n",
         {V{3000000, 3000000, true}}},
        {"not numbers",
         "packet|pts_time=1e3|flags=K_\npacket|pts_time=|flags=K_\npacket|pts_time=-|flags=K_\n"
         "packet|pts_time=99999999999999999999|flags=K_\n",
         {}},
        {"nothing", "", {}},
        {"an error text", "in.mp4: Invalid data found when processing input\n", {}},
    };
    for (const Row& row : rows) EXPECT_EQ(VideoPacketsFromProbe(row.text), row.packets) << row.name;
}

// 25 frames a second, a key frame every 5 s, two B-frames between anchors, as x264 orders them:
// each GOP decodes I, then every anchor before the B-frames it closes; decoding times run two
// frames behind.
std::vector<VideoPacket> GopVideo(int seconds) {
    const std::int64_t frame = 40000;
    const int gop = 125;
    std::vector<int> order;
    for (int g = 0; g < seconds * 25; g += gop) {
        int last = std::min(g + gop, seconds * 25) - 1;
        order.push_back(g);
        for (int anchor = g; anchor < last;) {
            int next = std::min(anchor + 3, last);
            order.push_back(next);
            for (int b = anchor + 1; b < next; ++b) order.push_back(b);
            anchor = next;
        }
    }
    std::vector<VideoPacket> video;
    for (size_t i = 0; i < order.size(); ++i)
        video.push_back(
            {order[i] * frame, (static_cast<std::int64_t>(i) - 2) * frame, order[i] % gop == 0});
    return video;
}

// The same packets, each `us` later.
std::vector<VideoPacket> Later(std::vector<VideoPacket> video, std::int64_t us) {
    for (VideoPacket& packet : video) {
        packet.ptsUs += us;
        packet.dtsUs += us;
    }
    return video;
}

TEST(ClipPlan, CopyCutsBeginAtKeyFrames) {
    const std::vector<VideoPacket> video = GopVideo(20);
    struct Expected {
        Piece kept;
        std::int64_t fromUs, videoToUs, audioToUs;  // the two ends only for a range
    };
    struct Row {
        const char* name;
        std::vector<Piece> kept;
        std::vector<Expected> pieces;
        std::vector<MovedCut> moved;
        std::vector<VideoPacket> video;
    } rows[] = {
        // Frames up to 2.92 s are decoded before the one at 3.00 s, which the B-frames at 2.92 s
        // and 2.96 s need: the picture ends after it, and the sound with it.
        {"from the start, to a second inside a GOP",
         {{0, 3}, {18, 0, true}},
         {{{0, 3}, 0, 2940000, 3040000}, {{18, 0, true}, 15000000, 0, 0}},
         {{18, -3000000}},
         video},
        {"a range from a key frame to a B-frame",
         {{5, 12}},
         {{{5, 12}, 5000000, 11980000, 12080000}},
         {},
         video},
        {"moved back into a GOP of its own",
         {{0, 3}, {7, 12}},
         {{{0, 3}, 0, 2940000, 3040000}, {{7, 12}, 5000000, 11980000, 12080000}},
         {{7, -2000000}},
         video},
        // The key frame before 12 s lies inside the piece before: the two become one.
        {"moved back into the piece before",
         {{0, 11}, {12, 0, true}},
         {{{0, 0, true}, 0, 0, 0}},
         {{12, -2000000}},
         video},
        {"joined ranges keep the later end",
         {{6, 11}, {12, 14}, {16, 0, true}},
         {{{6, 14}, 5000000, 13900000, 14000000}, {{16, 0, true}, 15000000, 0, 0}},
         {{6, -1000000}, {12, -2000000}, {16, -1000000}},
         video},
        {"no video: cuts on the seconds",
         {{3, 7}, {9, 0, true}},
         {{{3, 7}, 3000000, 7000000, 7000000}, {{9, 0, true}, 9000000, 0, 0}},
         {},
         {}},
        {"a move under 50 ms is not told",
         {{1, 0, true}},
         {{{1, 0, true}, 960000, 0, 0}},
         {},
         {{960000, 900000, true}}},
        // The picture starts 0.52 s into the file: a piece from 0 starts with it.
        {"from before the first key frame",
         {{0, 3}, {7, 0, true}},
         {{{0, 3}, 520000, 2980000, 3080000}, {{7, 0, true}, 5520000, 0, 0}},
         {{0, 520000}, {7, -1480000}},
         Later(video, 520000)},
        // A range that ends before the picture starts has nothing to cut.
        {"ending before the first key frame",
         {{0, 1}, {3, 0, true}},
         {{{3, 0, true}, 1520000, 0, 0}},
         {{0, 1520000}, {3, -1480000}},
         Later(video, 1520000)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CutPlan plan = PlanCopyCuts(row.kept, row.video);
        ASSERT_EQ(plan.pieces.size(), row.pieces.size());
        for (size_t i = 0; i < plan.pieces.size(); ++i) {
            const CutPiece& got = plan.pieces[i];
            const Expected& want = row.pieces[i];
            EXPECT_EQ(got.kept, want.kept) << i;
            EXPECT_EQ(got.copy.fromUs, want.fromUs) << i;
            if (want.kept.tail) continue;
            EXPECT_EQ(got.copy.videoToUs, want.videoToUs) << i;
            EXPECT_EQ(got.copy.audioToUs, want.audioToUs) << i;
        }
        EXPECT_EQ(plan.moved, row.moved);
    }
}

TEST(ClipPlan, ExactCutsBridgeToAndFromKeyFrames) {
    const std::vector<VideoPacket> video = GopVideo(20);
    using P = VideoPart;
    struct Row {
        const char* name;
        std::vector<Piece> kept;
        std::vector<ExactCut> cuts;
        std::vector<VideoPacket> video;
    } rows[] = {
        // 00:00-00:03 is copied up to 2.92 s, the last point before which no frame from 3.00 s
        // on is decoded (its packets decoded before 2.82 s), and its last two frames are bridged
        // from the key frame at 0, ending at 2.98 s, between two frames; 00:07-00:12
        // is bridged from 7 s to the key frame at 10 s (decoded from the one at 5 s), copied and
        // bridged at its end; no key frame after 18 s: the tail is bridged whole.
        {"ranges between key frames",
         {{0, 3}, {7, 12}, {18, 0, true}},
         {{{0, 3},
           {P{false, 0, 0, 2820000, 2920000}, P{true, 0, 2900000, 2980000, 80000}},
           0,
           3000000,
           3000000},
          {{7, 12},
           {P{true, 5000000, 1980000, 4980000, 3000000}, P{false, 10000000, 0, 1860000, 1960000},
            P{true, 10000000, 1940000, 1980000, 40000}},
           7000000,
           12000000,
           5000000},
          {{18, 0, true}, {P{true, 15000000, 2980000, 0, 2000000}}, 18000000, -1, 2000000}},
         video},
        {"from key frame to key frame: copied whole",
         {{5, 10}},
         {{{5, 10}, {P{false, 5000000, 0, 4900000, 5000000}}, 5000000, 10000000, 5000000}},
         video},
        {"inside one key frame stretch: bridged whole",
         {{6, 8}},
         {{{6, 8}, {P{true, 5000000, 980000, 2980000, 2000000}}, 6000000, 8000000, 2000000}},
         video},
        // The picture starts 1.52 s into the file: a range before it has no frame; the tail is
        // bridged from 3 s to the key frame at 6.52 s and copied to the end.
        {"before the picture",
         {{0, 1}, {3, 0, true}},
         {{{3, 0, true},
           {P{true, 1520000, 1460000, 4980000, 3520000}, P{false, 6520000, 0, 0, 15000000}},
           3000000,
           -1,
           18520000}},
         Later(video, 1520000)},
        // The key frame at 5.96 s is the range's last but one frame, and a copy of it alone
        // would end, by decoding time, before it: bridged whole.
        {"a key frame among the range's last frames",
         {{3, 6}},
         {{{3, 6}, {P{true, 960000, 2020000, 5020000, 3000000}}, 3000000, 6000000, 3000000}},
         Later(video, 960000)},
        {"no video", {{0, 3}}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<ExactCut> cuts = PlanExactCuts(row.kept, row.video);
        ASSERT_EQ(cuts.size(), row.cuts.size());
        for (size_t i = 0; i < cuts.size(); ++i) {
            EXPECT_EQ(cuts[i].kept, row.cuts[i].kept) << i;
            EXPECT_EQ(cuts[i].video, row.cuts[i].video) << i;
            EXPECT_EQ(cuts[i].fromUs, row.cuts[i].fromUs) << i;
            EXPECT_EQ(cuts[i].toUs, row.cuts[i].toUs) << i;
            EXPECT_EQ(cuts[i].durationUs, row.cuts[i].durationUs) << i;
        }
    }
}

// Which part of a range carries which stretch of its sound: every stretch holds at least a
// second or the part's whole range, begins with its part's picture, and the stretches follow one
// another without a gap.
TEST(ClipPlan, PartsCarryTheSoundOfTheirStretch) {
    using P = VideoPart;
    using S = std::optional<TimeSpan>;
    struct Row {
        const char* name;
        ExactCut cut;
        std::vector<S> sounds;
    } rows[] = {
        {"a copy and its end bridge: the copy carries it all",
         {{0, 3},
          {P{false, 0, 0, 2820000, 2920000}, P{true, 0, 2900000, 2980000, 80000}},
          0,
          3000000},
         {TimeSpan{0, 3000000}, std::nullopt}},
        {"a bridge, a copy and an end bridge: split where the copy starts",
         {{7, 12},
          {P{true, 5000000, 1980000, 4980000, 3000000}, P{false, 10000000, 0, 1860000, 1960000},
           P{true, 10000000, 1940000, 1980000, 40000}},
          7000000,
          12000000},
         {TimeSpan{7000000, 10000000}, TimeSpan{10000000, 12000000}, std::nullopt}},
        {"a bridge shorter than a second carries the range's sound to its end",
         {{9, 0, true},
          {P{true, 5000000, 3980000, 4580000, 600000}, P{false, 9600000, 0, 0, 5000000}},
          9000000,
          -1},
         {TimeSpan{9000000, -1}, std::nullopt}},
        {"a tail bridged to a key frame and copied to the end",
         {{3, 0, true},
          {P{true, 1520000, 1460000, 4980000, 3520000}, P{false, 6520000, 0, 0, 15000000}},
          3000000,
          -1},
         {TimeSpan{3000000, 6520000}, TimeSpan{6520000, -1}}},
        {"bridged whole",
         {{6, 8}, {P{true, 5000000, 980000, 2980000, 2000000}}, 6000000, 8000000},
         {TimeSpan{6000000, 8000000}}},
    };
    for (const Row& row : rows) EXPECT_EQ(PartSounds(row.cut), row.sounds) << row.name;
}

// What ffprobe lists decides which streams are carried and whether the picture can be bridged.
TEST(ClipStreams, ReadAndJudged) {
    const std::string text =
        "stream|index=0|codec_name=h264|profile=High|codec_type=video|pix_fmt=yuv420p|level=31|"
        "time_base=1/12800|disposition:attached_pic=0\n"
        "stream|index=1|codec_name=aac|profile=LC|codec_type=audio|time_base=1/44100|"
        "disposition:attached_pic=0\n"
        "stream|index=2|codec_name=mov_text|codec_type=subtitle|time_base=1/1000|"
        "disposition:attached_pic=0|tag:language=fre\n"
        "stream|index=3|codec_name=dvd_subtitle|codec_type=subtitle|time_base=1/90000|"
        "disposition:attached_pic=0\n"
        "stream|index=4|codec_name=mjpeg|codec_type=video|time_base=1/90000|"
        "disposition:attached_pic=1\n"
        // A transport stream's program lists a stream again.
        "program|stream|index=1|codec_name=aac|codec_type=audio\n";
    std::vector<StreamInfo> streams = StreamsFromProbe(text);
    ASSERT_EQ(streams.size(), 5u);
    ASSERT_NE(MainVideo(streams), nullptr);
    EXPECT_EQ(MainVideo(streams)->index, 0);
    OtherStreams other = OtherStreamsOf(streams);
    EXPECT_EQ(other.sound, (std::vector<int>{1}));
    EXPECT_EQ(other.subtitles, (std::vector<int>{2})) << "a picture subtitle cannot go into MP4";
    EXPECT_EQ(streams[2].language, "fre");
    EXPECT_EQ(streams[1].language, "");
    EXPECT_EQ(MainVideo({streams[4]}), nullptr) << "a cover picture is no video";

    struct Row {
        const char* name;
        StreamInfo video;
        std::optional<BridgeFormat> format;
    } rows[] = {
        {"high", streams[0], BridgeFormat{"h264", "high", "3.1", "yuv420p", 12800}},
        {"constrained baseline, transport stream",
         {0, "video", "h264", "Constrained Baseline", 30, "yuv420p", "1/90000"},
         BridgeFormat{"h264", "baseline", "3.0", "yuv420p", 90000}},
        {"high 10",
         {0, "video", "h264", "High 10", 51, "yuv420p10le", "1/30000"},
         BridgeFormat{"h264", "high10", "5.1", "yuv420p10le", 30000}},
        {"H.265 main",
         {0, "video", "hevc", "Main", 93, "yuv420p", "1/12800"},
         BridgeFormat{"hevc", "main", "", "yuv420p", 12800}},
        {"H.265 main 10",
         {0, "video", "hevc", "Main 10", 153, "yuv420p10le", "1/90000"},
         BridgeFormat{"hevc", "main10", "", "yuv420p10le", 90000}},
        {"H.265 still picture",
         {0, "video", "hevc", "Main Still Picture", 93, "yuv420p", "1/25"},
         {}},
        {"H.265 format range extensions", {0, "video", "hevc", "Rext", 93, "yuv444p", "1/25"}, {}},
        {"an H.264 profile name on H.265", {0, "video", "hevc", "High", 93, "yuv420p", "1/25"}, {}},
        {"not H.264", {0, "video", "mpeg4", "Simple Profile", 1, "yuv420p", "1/25"}, {}},
        {"unknown profile", {0, "video", "h264", "High 4:4:4 Intra", 40, "yuv444p", "1/25"}, {}},
        {"no level", {0, "video", "h264", "High", 0, "yuv420p", "1/25"}, {}},
        {"odd time base", {0, "video", "h264", "High", 40, "yuv420p", "1001/30000"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<BridgeFormat> format = BridgeFormatOf(row.video);
        ASSERT_EQ(format.has_value(), row.format.has_value());
        if (!format) continue;
        EXPECT_EQ(format->codec, row.format->codec);
        EXPECT_EQ(format->profile, row.format->profile);
        EXPECT_EQ(format->level, row.format->level);
        EXPECT_EQ(format->pixFmt, row.format->pixFmt);
        EXPECT_EQ(format->timescale, row.format->timescale);
    }
}

TEST(ClipPlan, MovedCutsText) {
    struct Row {
        std::vector<MovedCut> moved;
        std::string text;
    } rows[] = {
        {{}, ""},
        {{{7, -2000000}}, " (cuts moved to key frames: 00:07 2.00 s earlier)"},
        {{{0, 520000}, {65, -40000}, {3725, -1234567}},
         " (cuts moved to key frames: 00:00 0.52 s later, 01:05 0.04 s earlier, 62:05 1.23 s "
         "earlier)"},
        {{{1, -5000}, {2, -9999999}},
         " (cuts moved to key frames: 00:01 0.01 s earlier, 00:02 10.00 s earlier)"},
    };
    for (const Row& row : rows) EXPECT_EQ(MovedCutsText(row.moved), row.text);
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
    EXPECT_EQ(ConcatList({{"/a"}, {"/b"}}), "file '/a'\r\nfile '/b'\r\n");
    // A duration places the next file, whatever the file's own length.
    EXPECT_EQ(ConcatList({{"/a", 2920000}, {"/b", 40000}, {"/c"}}),
              "file '/a'\r\nduration 2.92\r\nfile '/b'\r\nduration 0.04\r\nfile '/c'\r\n");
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

// SubRip as ffmpeg writes it, read and written again; blank lines before the next cue are not
// part of a text, and a file without cues gives none.
TEST(ClipSubtitles, SubRipReadAndWritten) {
    const std::string srt =
        "1\r\n00:00:00,500 --> 00:00:01,200\r\n<i>first</i>\r\nsecond line\r\n\r\n"
        "2\n01:02:03,004 --> 01:02:04,000\nnext\n\n\n"
        "3\n00:00:05,000 --> 00:00:06,000\n\n";
    const std::vector<SubtitleCue> cues = CuesFromSrt(srt);
    EXPECT_EQ(cues, (std::vector<SubtitleCue>{{500000, 1200000, "<i>first</i>\nsecond line"},
                                              {3723004000, 3724000000, "next"},
                                              {5000000, 6000000, ""}}));
    EXPECT_EQ(SrtFromCues({cues[0], cues[1]}),
              "1\n00:00:00,500 --> 00:00:01,200\n<i>first</i>\nsecond line\n\n"
              "2\n01:02:03,004 --> 01:02:04,000\nnext\n\n");
    EXPECT_EQ(CuesFromSrt(SrtFromCues(cues)), cues);
    for (const char* none : {"", "1\n00:00:01 --> 00:00:02\nno milliseconds\n", "text\n"})
        EXPECT_TRUE(CuesFromSrt(none).empty()) << none;
}

// Cues cut and moved with the kept stretches: only what shows in a kept stretch stays, at the
// place that stretch has in the joined file; a cue over a cut shows on across the join.
TEST(ClipSubtitles, CutAndMovedAsThePicture) {
    const std::int64_t s = 1000000;
    // Kept: 0-60 s and 90 s to the end (01:00-01:30 deleted).
    const std::vector<TimeSpan> kept = {{0, 60 * s}, {90 * s, -1}};
    struct Row {
        const char* name;
        std::vector<SubtitleCue> cues;
        std::vector<SubtitleCue> joined;
    } rows[] = {
        {"before the cut", {{10 * s, 12 * s, "a"}}, {{10 * s, 12 * s, "a"}}},
        {"inside the deleted stretch", {{70 * s, 72 * s, "a"}}, {}},
        {"after the cut, 30 s earlier", {{100 * s, 101 * s, "a"}}, {{70 * s, 71 * s, "a"}}},
        {"into the deleted stretch", {{59 * s, 61 * s, "a"}}, {{59 * s, 60 * s, "a"}}},
        {"out of the deleted stretch", {{89 * s, 91 * s, "a"}}, {{60 * s, 61 * s, "a"}}},
        {"over the whole cut", {{59 * s, 91 * s, "a"}}, {{59 * s, 61 * s, "a"}}},
        {"past the end of the tail", {{200 * s, 300 * s, "a"}}, {{170 * s, 270 * s, "a"}}},
        {"in order of the joined file",
         {{95 * s, 96 * s, "late"}, {20 * s, 21 * s, "early"}},
         {{20 * s, 21 * s, "early"}, {65 * s, 66 * s, "late"}}},
        {"nothing kept", {}, {}},
    };
    for (const Row& row : rows) EXPECT_EQ(CutCues(row.cues, kept), row.joined) << row.name;
    // Three stretches, each 1 s after the other's end: a cue over both cuts is one cue.
    EXPECT_EQ(CutCues({{0, 10 * s, "all"}}, {{0, 2 * s}, {3 * s, 5 * s}, {6 * s, 7 * s}}),
              (std::vector<SubtitleCue>{{0, 5 * s, "all"}}));
}

}  // namespace
}  // namespace velmora
