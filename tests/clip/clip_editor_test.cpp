// ClipEditor driven directly: loading with the real ffmpeg, bad input, the marks, and exports
// of generated media with B-frames and a key frame every second; a fake ffmpeg for the exit-code
// paths.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <thread>

#include "clip/logic/ClipCommands.h"
#include "clip/logic/ClipEditor.h"
#include "platform/process.h"
#include "tests/clip/ClipTestSupport.h"
#include "tests/clip/FakeClipView.h"
#include "tests/support/Chromium.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::FakeClipView;
using test::Listing;
using test::ReadFile;
using test::RecordingDialogs;
using test::TempFolder;
using test::WriteFile;

class ClipEditorTest : public ::testing::Test {
protected:
    void Load(const fs::path& file) {
        editor_.PrepareWorkDir();
        editor_.LoadFile(file.string());
        ASSERT_TRUE(test::Settle(events_, editor_));
    }
    void Export() {
        editor_.BtnExportClick();
        ASSERT_TRUE(test::Settle(events_, editor_));
    }
    void Mark(int start, int end) {
        view_.position = start;
        editor_.BtnStartClick();
        view_.position = end;
        editor_.BtnEndClick();
    }
    // The kept ranges whose files are in the working folder, sorted by name: a piece
    // "seg_0_3.mp4", or when cut to the frame its parts "seg_0_3_v1.mp4", ... as one.
    std::vector<std::string> Pieces() const {
        std::set<std::string> pieces;
        for (std::string name : Listing(editor_.WorkDir())) {
            if (name.rfind("seg_", 0) != 0) continue;
            if (size_t part = name.find("_v"); part != std::string::npos)
                name.erase(part, name.find('.') - part);
            pieces.insert(name);
        }
        return {pieces.begin(), pieces.end()};
    }
    void RemovePieces() {
        for (const std::string& name : Listing(editor_.WorkDir()))
            if (name.rfind("seg_", 0) == 0) fs::remove(editor_.WorkDir() + name);
    }
    const MessageRequest& LastBox() const { return dialogs_.boxes.back(); }

    // Made before $TEMP moves: temporary folders follow $TEMP, and the media outlive the test.
    const test::Media& sample_ = test::SampleMedia();
    const fs::path& long_ = test::LongMedia();
    const test::MarkedMedia& marked_ = test::KeyFrameMedia();
    test::ScopedTemp temp_;
    test::RealFFmpegOnPath ffmpeg_;
    TempFolder out_{"out"};
    FakeClipView view_;
    RecordingDialogs dialogs_;
    test::EventQueue events_;
    ClipEditor editor_{view_, dialogs_, events_.Poster()};
};

TEST_F(ClipEditorTest, LoadsRealMedia) {
    for (const fs::path& file : {test::SampleMedia().mp4, test::SampleMedia().ts}) {
        SCOPED_TRACE(file.filename().string());
        std::string name = file.filename().string();
        view_ = FakeClipView();
        Load(file);
        EXPECT_EQ(editor_.InFile(), file.string());
        EXPECT_EQ(editor_.Duration(), 4);
        EXPECT_EQ(view_.statuses.front(), "Reading " + name + "...");
        EXPECT_EQ(view_.Status(), "Loaded " + name + " (duration 00:04)");
        EXPECT_EQ(view_.videoSize, "Video: 160x120");
        EXPECT_EQ(view_.timeText, "00:00.00 / 00:04 - frame 0");
        EXPECT_EQ(view_.trackMax, 4);
        EXPECT_EQ(view_.output, SuggestedOutput(file.string()));
        EXPECT_EQ(view_.images, 1);
        EXPECT_EQ(view_.image.width, 480);
        EXPECT_EQ(view_.image.height, 360);
        EXPECT_TRUE(view_.enabled);
        EXPECT_EQ(view_.stops, 1);
        EXPECT_EQ(view_.actionsEnded, 1) << "the end of the load is reported";
        EXPECT_TRUE(dialogs_.boxes.empty());
        // The video's packets, a key frame every second.
        const std::vector<VideoPacket>& video = editor_.VideoPackets();
        EXPECT_EQ(video.size(), 100u);
        std::vector<std::int64_t> keys;
        for (const VideoPacket& packet : video)
            if (packet.key) keys.push_back(packet.ptsUs - video.front().ptsUs);
        EXPECT_EQ(keys, (std::vector<std::int64_t>{0, 1000000, 2000000, 3000000}));
    }
    // This process's own folder, the only one in the shared working folder.
    EXPECT_EQ(editor_.WorkDir(), temp_.WorkDir());
    EXPECT_EQ(Listing(temp_.SharedWorkDir()).size(), 1u);
    EXPECT_EQ(Listing(editor_.WorkDir()),
              (std::vector<std::string>{"duration.txt", "frame_0.jpg", "packets.txt", "streams.txt",
                                        "vsize.txt"}));
    for (const std::string& dir : {temp_.SharedWorkDir(), editor_.WorkDir()})
        EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all) << dir;
}

TEST_F(ClipEditorTest, RefusesWhatItCannotRead) {
    TempFolder inputs("inputs");
    WriteFile(inputs / "notes.txt", "just some words\n");
    WriteFile(inputs / "empty.mp4", "");
    fs::copy_file(test::SampleMedia().mp4, inputs.Path() / "good.mp4");
    struct Row {
        const char* name;
        std::string file;
        bool withFFmpeg;
    } rows[] = {
        {"text file", inputs / "notes.txt", true},
        {"empty file", inputs / "empty.mp4", true},
        {"missing file", inputs / "gone.mp4", true},
        {"no ffmpeg", inputs / "good.mp4", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Load(inputs / "good.mp4");
        ASSERT_FALSE(editor_.InFile().empty());
        dialogs_.boxes.clear();
        std::vector<std::string> before = Listing(inputs.Path());
        {
            std::optional<test::NoFFmpeg> none;
            if (!row.withFFmpeg) none.emplace();
            Load(row.file);
        }
        EXPECT_EQ(view_.Status(), "Cannot read this file: " + FileNamePart(row.file));
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        EXPECT_EQ(LastBox().kind, MsgKind::Error);
        EXPECT_EQ(LastBox().text,
                  "Cannot read this video file (no playable stream?):\r\n" + row.file);
        EXPECT_EQ(LastBox().buttons, kOk);
        EXPECT_TRUE(editor_.InFile().empty());
        EXPECT_FALSE(view_.enabled);
        EXPECT_EQ(Listing(inputs.Path()), before);
    }
}

TEST_F(ClipEditorTest, RefusedWorkFolderIsNeverWritten) {
    struct Row {
        const char* name;
        bool needsRoot;
    } rows[] = {{"a link to another folder", false}, {"another user's folder", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && geteuid() != 0) continue;
        test::ScopedTemp temp("t2");
        TempFolder elsewhere("elsewhere");
        if (row.needsRoot) {
            fs::create_directory(temp.Path() / "Morvex_clip");
            ASSERT_EQ(chown((temp.Path() / "Morvex_clip").c_str(), 12345, 12345), 0);
        } else {
            fs::create_directory_symlink(elsewhere.Path(), temp.Path() / "Morvex_clip");
        }
        Load(test::SampleMedia().mp4);
        EXPECT_TRUE(editor_.InFile().empty());
        EXPECT_EQ(view_.Status(), "Cannot read this file: sample.mp4");
        EXPECT_TRUE(Listing(elsewhere.Path()).empty());
        if (row.needsRoot) {
            EXPECT_TRUE(Listing(temp.Path() / "Morvex_clip").empty());
        }
    }
}

TEST_F(ClipEditorTest, StaleFrameIsNotShown) {
    Load(test::SampleMedia().mp4);
    // A frame left from another video at the last second, where ffmpeg writes none.
    fs::copy_file(editor_.WorkDir() + "frame_0.jpg", editor_.WorkDir() + "frame_4.jpg");
    int shown = view_.images;
    editor_.ShowFrame(4);
    ASSERT_TRUE(test::Settle(events_, editor_));
    EXPECT_EQ(view_.images, shown);
    EXPECT_FALSE(fs::exists(editor_.WorkDir() + "frame_4.jpg"));
    editor_.ShowFrame(2);
    ASSERT_TRUE(test::Settle(events_, editor_));
    EXPECT_EQ(view_.images, shown + 1);
}

TEST_F(ClipEditorTest, Marks) {
    // Without a file nothing is marked.
    Mark(1, 2);
    EXPECT_TRUE(view_.statuses.empty());
    Load(test::SampleMedia().mp4);

    view_.position = 3;
    editor_.BtnEndClick();
    EXPECT_EQ(view_.Status(), "Invalid range: mark start first and end must be after start");
    Mark(2, 2);
    EXPECT_EQ(view_.Status(), "Invalid range: mark start first and end must be after start");
    Mark(10, 5);
    EXPECT_EQ(editor_.MarkA(), 10);
    EXPECT_EQ(editor_.MarkB(), 5);
    EXPECT_TRUE(view_.rows.empty());
    // The start stays pending.
    view_.position = 20;
    editor_.BtnEndClick();
    EXPECT_EQ(view_.rows, (std::vector<std::vector<std::string>>{{"00:10 - 00:20", "00:10"}}));
    EXPECT_EQ(view_.Status(), "Delete segment added [00:10 - 00:20]");
    EXPECT_EQ(editor_.MarkA(), -1);
    EXPECT_EQ(editor_.MarkB(), -1);

    view_.position = 65;
    editor_.BtnStartClick();
    EXPECT_EQ(view_.Status(), "Start marked: 01:05 (drag to end position and mark end)");
    view_.position = 130;
    editor_.BtnEndClick();
    EXPECT_EQ(view_.rows.back(), (std::vector<std::string>{"01:05 - 02:10", "01:05"}));
    EXPECT_EQ(view_.Status(), "Delete segment added [01:05 - 02:10]");

    // Marks keep their true seconds beyond 16 bits.
    Mark(70000, 70010);
    Mark(0, 4);
    Mark(0, 4);
    EXPECT_EQ(editor_.Segments(),
              (std::vector<Segment>{{10, 20}, {65, 130}, {70000, 70010}, {0, 4}, {0, 4}}));
    EXPECT_EQ(view_.rows[2], (std::vector<std::string>{"1166:40 - 1166:50", "00:10"}));

    std::string status = view_.Status();
    editor_.BtnDelClick();  // nothing selected
    EXPECT_EQ(view_.Status(), status);
    EXPECT_EQ(view_.rows.size(), 5u);
    view_.selected = 1;
    editor_.BtnDelClick();
    EXPECT_EQ(view_.Status(), "Delete segment mark removed");
    EXPECT_EQ(editor_.Segments(), (std::vector<Segment>{{10, 20}, {70000, 70010}, {0, 4}, {0, 4}}));
    EXPECT_EQ(view_.rows.size(), 4u);

    // Another file keeps the rows and a pending start.
    view_.position = 1;
    editor_.BtnStartClick();
    Load(test::SampleMedia().ts);
    EXPECT_EQ(editor_.Segments().size(), 4u);
    EXPECT_EQ(editor_.MarkA(), 1);

    editor_.BtnClearClick();
    EXPECT_EQ(view_.Status(), "Delete segments cleared");
    EXPECT_TRUE(view_.rows.empty());
    EXPECT_TRUE(editor_.Segments().empty());
    view_.position = 3;
    editor_.BtnEndClick();
    EXPECT_EQ(view_.Status(), "Invalid range: mark start first and end must be after start");
}

TEST_F(ClipEditorTest, ExportRefusals) {
    Export();
    EXPECT_EQ(LastBox().kind, MsgKind::Warning);
    EXPECT_EQ(LastBox().text, "Please open a video first");

    Load(test::SampleMedia().mp4);
    view_.output = "  \t ";
    Export();
    EXPECT_EQ(LastBox().kind, MsgKind::Warning);
    EXPECT_EQ(LastBox().text, "Please specify output file");

    view_.output = out_ / "all.mp4";
    Mark(0, 4);
    Export();
    EXPECT_EQ(LastBox().kind, MsgKind::Warning);
    EXPECT_EQ(LastBox().text, "No segments left (all deleted?)");
    EXPECT_EQ(view_.Status(), "Exporting...");
    EXPECT_FALSE(fs::exists(out_ / "all.mp4"));

    std::string status = view_.Status();
    {
        test::NoFFmpeg none;
        Export();
    }
    EXPECT_EQ(LastBox().kind, MsgKind::Error);
    EXPECT_EQ(LastBox().text, "ffmpeg not found");
    EXPECT_EQ(view_.Status(), status);
}

TEST_F(ClipEditorTest, ExportsTheKeptStretches) {
    Load(test::LongMedia());
    ASSERT_EQ(editor_.Duration(), 12);
    struct Row {
        const char* name;
        std::vector<Segment> segments;  // in the order they are marked
        std::vector<std::string> pieces;
        int kept;
    } rows[] = {
        {"nothing deleted", {}, {"seg_0_end.mp4"}, 12},
        {"head", {{0, 3}}, {"seg_3_end.mp4"}, 9},
        {"middle", {{3, 5}}, {"seg_0_3.mp4", "seg_5_end.mp4"}, 10},
        {"sorted", {{8, 10}, {2, 4}}, {"seg_0_2.mp4", "seg_10_end.mp4", "seg_4_8.mp4"}, 8},
        {"overlapping", {{2, 6}, {4, 8}}, {"seg_0_2.mp4", "seg_8_end.mp4"}, 6},
        {"adjacent", {{2, 4}, {4, 6}}, {"seg_0_2.mp4", "seg_6_end.mp4"}, 8},
        {"to the end", {{9, 12}}, {"seg_0_9.mp4"}, 9},
        {"nested", {{2, 8}, {3, 5}}, {"seg_0_2.mp4", "seg_8_end.mp4"}, 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        editor_.BtnClearClick();
        RemovePieces();
        for (const Segment& segment : row.segments) Mark(segment.start, segment.end);
        std::string output = out_ / (std::string(row.name) + ".mp4");
        view_.output = output;
        dialogs_.boxes.clear();
        Export();
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        EXPECT_EQ(LastBox().kind, MsgKind::Information);
        EXPECT_EQ(LastBox().text, "Export complete!\r\n" + output);
        EXPECT_EQ(view_.Status(), "Export complete: " + output);
        EXPECT_EQ(Pieces(), row.pieces);
        // Every kept second, to the frame.
        EXPECT_NEAR(test::MediaDuration(output), row.kept, 0.05);
        EXPECT_EQ(test::ProbeVideo(output).packets, row.kept * 25);
    }
    // The lists name the parts of the last export, quoted, one a line, each with its length.
    EXPECT_EQ(ReadFile(editor_.WorkDir() + "list.txt"),
              "file '" + editor_.WorkDir() + "seg_0_2_v1.mp4'\r\nduration 2\r\nfile '" +
                  editor_.WorkDir() + "seg_8_end_v1.mp4'\r\nduration 4\r\n");
}

// What every piece and every export must hold: picture and sound begin and end within a frame
// of each other; each white frame comes with its beep; no frame shows for longer than two frame
// times and the sound has no hole longer than a frame.
void ExpectTogether(const fs::path& file, double seconds) {
    SCOPED_TRACE(file.filename().string());
    const double frame = 0.04;
    test::StreamTimes times = test::ProbeStreams(file);
    EXPECT_GE(times.videoStart, 0);
    EXPECT_GE(times.audioStart, 0);
    EXPECT_NEAR(times.videoStart, times.audioStart, frame);
    EXPECT_NEAR(times.videoStart + times.videoDuration, times.audioStart + times.audioDuration,
                frame);
    EXPECT_NEAR(times.videoDuration, seconds, 0.1);
    for (const char* kind : {"v", "a"}) {
        std::vector<double> packets = test::PacketTimes(file, kind);
        ASSERT_FALSE(packets.empty()) << kind;
        double widest = 0;
        for (size_t i = 1; i < packets.size(); ++i)
            widest = std::max(widest, packets[i] - packets[i - 1]);
        // A sound packet lasts 1024 samples, 23 ms.
        EXPECT_LE(widest, std::string(kind) == "v" ? 2 * frame : frame + 0.0233) << kind;
    }
}

void ExpectFlashesWithBeeps(const fs::path& file, size_t count) {
    std::vector<double> flashes = test::FlashOnsets(file);
    std::vector<double> beeps = test::BeepOnsets(file);
    ASSERT_EQ(flashes.size(), count) << ::testing::PrintToString(flashes);
    ASSERT_EQ(beeps.size(), count) << ::testing::PrintToString(beeps);
    for (size_t i = 0; i < count; ++i) EXPECT_NEAR(flashes[i], beeps[i], 0.04) << flashes[i];
}

// Marks on seconds between key frames (one every 5 s): each kept range starts on its very
// second, picture and sound together, from MP4 and from MPEG-TS.
TEST_F(ClipEditorTest, CopyCutsKeepPictureAndSoundTogether) {
    struct Row {
        const char* name;
        fs::path input;
        double joined;
    } rows[] = {
        {"mp4", marked_.mp4, 10},
        {"ts", marked_.ts, 10},
        // Here the picture starts 0.22 s after the sound: the first range starts with it, the
        // sound before it is left out, and the tail runs to the picture's end at 20.22 s.
        {"ts, sound first", marked_.earlySoundTs, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Load(row.input);
        ASSERT_EQ(editor_.Duration(), 20);
        editor_.BtnClearClick();
        RemovePieces();
        // Kept: 00:00-00:03, 00:07-00:12, 00:18-END.
        Mark(3, 7);
        Mark(12, 18);
        view_.output = out_ / (std::string(row.name) + ".mp4");
        Export();
        EXPECT_EQ(LastBox().text, "Export complete!\r\n" + view_.output);
        EXPECT_EQ(view_.Status(), "Export complete: " + view_.output);
        EXPECT_EQ(Pieces(),
                  (std::vector<std::string>{"seg_0_3.mp4", "seg_18_end.mp4", "seg_7_12.mp4"}));
        ExpectTogether(view_.output, row.joined);
        // Seconds 1 and 2, 7 to 11 and 18 and 19 (the one at the very start is not counted).
        ExpectFlashesWithBeeps(view_.output, 9);
    }
}

// A video the installed ffmpeg cannot bridge (MPEG-4 Part 2) is cut at key frames as before:
// each kept range from the key frame before it, and the box says which cuts moved.
TEST_F(ClipEditorTest, UnbridgeableVideoIsCutAtKeyFramesAndTheBoxSaysSo) {
    fs::path input = out_ / "mpeg4.mp4";
    ASSERT_EQ(platform::RunChild({{test::RealFFmpeg(),
                                   "-v",
                                   "error",
                                   "-i",
                                   marked_.mp4.string(),
                                   "-c:v",
                                   "mpeg4",
                                   "-q:v",
                                   "4",
                                   "-bf",
                                   "0",
                                   "-g",
                                   "1000",
                                   "-sc_threshold",
                                   "1000000000",
                                   "-force_key_frames",
                                   "expr:eq(mod(n,125),0)",
                                   "-c:a",
                                   "copy",
                                   input.string()},
                                  {},
                                  {},
                                  60000}),
              0);
    Load(input);
    Mark(3, 7);
    Mark(12, 18);
    view_.output = out_ / "moved.mp4";
    Export();
    const std::string moved = "00:07 2.00 s earlier, 00:18 3.00 s earlier";
    EXPECT_EQ(LastBox().kind, MsgKind::Information);
    EXPECT_EQ(LastBox().text, "Export complete!\r\n" + view_.output +
                                  "\r\n\r\nThis video cannot be cut between key frames, so "
                                  "these cuts moved to key frames: " +
                                  moved);
    EXPECT_EQ(view_.Status(),
              "Export complete: " + view_.output + " (cuts moved to key frames: " + moved + ")");
    EXPECT_EQ(Pieces(),
              (std::vector<std::string>{"seg_0_3.mp4", "seg_18_end.mp4", "seg_7_12.mp4"}));
    ExpectTogether(editor_.WorkDir() + "seg_0_3.mp4", 3);
    ExpectTogether(editor_.WorkDir() + "seg_7_12.mp4", 7);
    ExpectTogether(editor_.WorkDir() + "seg_18_end.mp4", 5);
    ExpectTogether(view_.output, 15);
    ExpectFlashesWithBeeps(view_.output, 14);
}

// A deletion between two key frames is cut out: the range after it is bridged up to the next
// key frame.
TEST_F(ClipEditorTest, ADeletionInsideOneKeyFrameStretchIsCutOut) {
    Load(marked_.mp4);
    Mark(11, 13);
    view_.output = out_ / "inside.mp4";
    Export();
    EXPECT_EQ(view_.Status(), "Export complete: " + view_.output);
    EXPECT_EQ(Pieces(), (std::vector<std::string>{"seg_0_11.mp4", "seg_13_end.mp4"}));
    ExpectTogether(view_.output, 18);
    ExpectFlashesWithBeeps(view_.output, 17);
}

// Peak signal-to-noise ratio of two decoded frames, in dB; 99 when they are equal.
double Psnr(const std::string& a, const std::string& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        double d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
        sum += d * d;
    }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

// Copy exports cut to the frame, from a table of sources, each with the same marks between key
// frames (every 5 s): 00:02-00:03 and 00:07-00:09 deleted. The first range is copied and
// bridged at its end where its last frames depend on later ones; the others are bridged from
// their first second to the next key frame and copied from there. Checked frame by frame
// against the source: exactly the kept frames, copied ones identical, bridged ones within
// 40 dB of their own source frame and nearer to it than to its neighbours; every sound track
// as long as the picture, within one sound frame; all streams with their languages; and the
// file plays to its end in headless Chromium.
TEST_F(ClipEditorTest, CopyExportCutsEveryRangeToTheFrame) {
    const test::ExactMedia& media = test::ExactCutMedia();
    struct Row {
        const char* name;
        fs::path input;
        double fps;
        std::vector<std::string> others;  // type and language of each stream after the picture
        bool openKeys = false;            // its later key frames cannot start a copy: bridged whole
        bool browser = true;              // Chromium plays it (Debian's decodes no H.265)
    } rows[] = {
        {"mp4, 25 fps, two sound tracks and subtitles",
         media.mp4,
         25,
         {"audio eng", "audio ger", "subtitle fre"}},
        {"ts", media.ts, 25, {"audio eng", "audio ger"}},
        {"mp4, 29.97 fps", media.ntsc, 30000.0 / 1001, {"audio und"}},
        {"H.265", media.hevc, 25, {"audio und"}, false, false},
        {"H.265, open key frames", media.hevcOpen, 25, {"audio und"}, true, false},
    };
    const double kept[][2] = {{0, 2}, {3, 7}, {9, 1e9}};
    const size_t frameSize = 160 * 120 * 3 / 2;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Load(row.input);
        editor_.BtnClearClick();
        Mark(2, 3);
        Mark(7, 9);
        view_.output = out_ / (std::string(row.name) + ".mp4");
        Export();
        ASSERT_EQ(LastBox().text, "Export complete!\r\n" + view_.output);
        EXPECT_EQ(view_.Status(), "Export complete: " + view_.output);
        EXPECT_EQ(test::DecodeErrors(view_.output), "");

        // The source frames kept, and which of them are copied: those from the first key frame
        // of their range (one every 5 s of frames) to 0.2 s before its end.
        const std::vector<double> times = test::FrameTimes(row.input);
        const size_t gop = static_cast<size_t>(std::lround(5 * row.fps));
        std::vector<size_t> frames;
        std::vector<bool> copied;
        for (const auto& range : kept) {
            size_t key = 0;
            while (key < times.size() && times[key] < range[0]) key += gop;
            if (row.openKeys && key > 0) key = times.size();
            for (size_t i = 0; i < times.size(); ++i) {
                if (times[i] < range[0] || times[i] >= range[1]) continue;
                frames.push_back(i);
                copied.push_back(i >= key && times[i] < range[1] - 0.2);
            }
        }
        const std::string source = test::DecodedFrames(row.input);
        const std::string output = test::DecodedFrames(view_.output);
        ASSERT_EQ(output.size(), frames.size() * frameSize);
        auto sourceFrame = [&](size_t i) { return source.substr(i * frameSize, frameSize); };
        int bridged = 0;
        for (size_t k = 0; k < frames.size(); ++k) {
            const std::string frame = output.substr(k * frameSize, frameSize);
            const size_t i = frames[k];
            if (copied[k]) {
                EXPECT_TRUE(frame == sourceFrame(i)) << "copied frame " << i << " differs";
                continue;
            }
            ++bridged;
            const double own = Psnr(frame, sourceFrame(i));
            EXPECT_GE(own, 40) << "bridged frame " << i;
            EXPECT_GT(own, Psnr(frame, sourceFrame(i - 1)))
                << "frame " << i << " or the one before";
            if (i + 1 < times.size()) {
                EXPECT_GT(own, Psnr(frame, sourceFrame(i + 1))) << "frame " << i << " or the next";
            }
        }
        EXPECT_GT(bridged, 0);

        const double seconds = static_cast<double>(frames.size()) / row.fps;
        std::vector<std::string> others;
        for (const test::StreamSummary& stream : test::ProbeOtherStreams(view_.output)) {
            others.push_back(stream.type + " " + stream.language);
            if (stream.type == "audio") {
                EXPECT_NEAR(stream.duration, seconds, 1024.0 / stream.sampleRate + 0.001)
                    << stream.language;
            }
        }
        EXPECT_EQ(others, row.others);
        // Every frame decoded in a browser, none corrupted, time always forward.
        if (!row.browser) continue;
        test::BrowserPlayback playback = test::PlayInChromium(view_.output, 2);
        EXPECT_TRUE(playback.ended) << playback.said;
        EXPECT_EQ(playback.frames, static_cast<int>(frames.size())) << playback.said;
        EXPECT_EQ(playback.corrupted, 0);
        EXPECT_EQ(playback.backwards, 0);
    }
}

// A re-encoded cut starts at its very second, whatever the key frames.
TEST_F(ClipEditorTest, CropExportCutsOnTheSeconds) {
    Load(marked_.mp4);
    Mark(3, 7);
    view_.crop = "  80:60:0:0 ";
    view_.output = out_ / "crop.mp4";
    Export();
    EXPECT_EQ(LastBox().text, "Export complete!\r\n" + view_.output);
    EXPECT_EQ(view_.Status(), "Export complete: " + view_.output);
    test::VideoInfo info = test::ProbeVideo(view_.output);
    EXPECT_EQ(info.width, 80);
    EXPECT_EQ(info.height, 60);
    ExpectTogether(editor_.WorkDir() + "seg_0_3.mp4", 3);
    ExpectTogether(editor_.WorkDir() + "seg_7_end.mp4", 13);
    ExpectFlashesWithBeeps(editor_.WorkDir() + "seg_0_3.mp4", 2);
    ExpectFlashesWithBeeps(editor_.WorkDir() + "seg_7_end.mp4", 12);
    ExpectTogether(view_.output, 16);
    // Seconds 1, 2 and 7 to 19, each white frame with its beep.
    ExpectFlashesWithBeeps(view_.output, 15);
}

// A cue from 0.5 s after each second to 0.2 s after the next (0 to 18), in French, deleted
// 00:03-00:07 and 00:12-00:18, copied and cropped: each cue is cut and moved with the picture,
// and every white frame comes with its beep, also after the joins of re-encoded pieces.
TEST_F(ClipEditorTest, SubtitlesAndSoundStayWithThePictureAtEveryJoin) {
    std::string srt;
    char line[96];
    for (int i = 0; i <= 18; ++i) {
        std::snprintf(line, sizeof line, "%d\n00:00:%02d,500 --> 00:00:%02d,200\ncue %d\n\n", i + 1,
                      i, i + 1, i);
        srt += line;
    }
    WriteFile(out_ / "cues.srt", srt);
    const fs::path input = out_ / "subtitled.mp4";
    ASSERT_EQ(
        platform::RunChild({{test::RealFFmpeg(), "-v", "error", "-i", marked_.mp4.string(), "-i",
                             out_ / "cues.srt", "-map", "0", "-map", "1", "-c", "copy", "-c:s",
                             "mov_text", "-metadata:s:s:0", "language=fre", input.string()},
                            {},
                            {},
                            60000}),
        0);
    // Kept 0-3, 7-12 and 18-20 s, which lie at 0, 3 and 8 s in the joined file.
    const std::vector<std::pair<double, double>> expected = {
        {0.5, 1.2}, {1.5, 2.2}, {2.5, 3.0}, {3.0, 3.2}, {3.5, 4.2}, {4.5, 5.2},
        {5.5, 6.2}, {6.5, 7.2}, {7.5, 8.0}, {8.0, 8.2}, {8.5, 9.2}};
    for (const char* crop : {"", "160:112:0:0"}) {
        SCOPED_TRACE(*crop ? "cropped" : "copied");
        Load(input);
        editor_.BtnClearClick();
        Mark(3, 7);
        Mark(12, 18);
        view_.crop = crop;
        view_.output = out_ / (*crop ? "cropped.mp4" : "copied.mp4");
        Export();
        ASSERT_EQ(LastBox().text, "Export complete!\r\n" + view_.output);
        const std::vector<std::pair<double, double>> cues = test::SubtitleCues(view_.output);
        ASSERT_EQ(cues.size(), expected.size()) << ::testing::PrintToString(cues);
        for (size_t i = 0; i < cues.size(); ++i) {
            EXPECT_NEAR(cues[i].first, expected[i].first, 0.002) << i;
            EXPECT_NEAR(cues[i].second, expected[i].second, 0.002) << i;
        }
        std::vector<std::string> others;
        for (const test::StreamSummary& stream : test::ProbeOtherStreams(view_.output))
            others.push_back(stream.type + " " + stream.language);
        EXPECT_EQ(others, (std::vector<std::string>{"audio und", "subtitle fre"}));
        ExpectTogether(view_.output, 10);
        // Seconds 1, 2, 7 to 11, 18 and 19.
        ExpectFlashesWithBeeps(view_.output, 9);
    }
}

// One run at a time: side by side, either range's crop could fail first.
TEST_F(ClipEditorTest, ExportFailuresNameTheirStep) {
    Load(test::LongMedia());
    editor_.SetParallelRuns(1);
    struct Row {
        const char* name;
        std::vector<Segment> segments;
        std::string crop;
        std::string output;
        std::string status;
        std::string box;
    } rows[] = {
        {"crop refused, with a range",
         {{5, 7}},
         "abc",
         out_ / "a.mp4",
         "Exporting...",
         "Segment [00:00-00:05] extraction failed"},
        {"crop refused, tail only",
         {},
         "abc",
         out_ / "b.mp4",
         "Exporting...",
         "Tail segment [00:00-END] extraction failed"},
        {"output cannot be written",
         {{5, 7}},
         "",
         out_ / "missing/dir/c.mp4",
         "Exporting...",
         "Concatenation failed (segment codecs differ? Try crop/re-encode mode)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        editor_.BtnClearClick();
        for (const Segment& segment : row.segments) Mark(segment.start, segment.end);
        view_.crop = row.crop;
        view_.output = row.output;
        Export();
        EXPECT_EQ(view_.Status(), row.status);
        EXPECT_EQ(LastBox().kind, MsgKind::Error);
        EXPECT_EQ(LastBox().text, row.box);
        EXPECT_FALSE(fs::exists(row.output));
        EXPECT_TRUE(Listing(out_.Path()).empty());
    }
}

TEST_F(ClipEditorTest, UnusualNamesAndWorkFolder) {
    test::ScopedTemp temp("it's a temp folder");
    TempFolder inputs("inputs");
    fs::path input = inputs.Path() / "a 'quoted' clip é.mp4";
    fs::copy_file(test::LongMedia(), input);
    Load(input);
    ASSERT_EQ(editor_.Duration(), 12);
    EXPECT_EQ(editor_.WorkDir(), temp.WorkDir());
    Mark(3, 5);
    view_.output = out_ / "out 'é'.mp4";
    Export();
    EXPECT_EQ(LastBox().text, "Export complete!\r\n" + view_.output);
    EXPECT_NEAR(test::MediaDuration(view_.output), 10, 1.0);
    EXPECT_EQ(Listing(inputs.Path()), std::vector<std::string>{input.filename().string()});
}

// Two editors, each in a process of its own with the same $TEMP, export at once (a red video and
// a test pattern): each works in a folder of its own inside the shared one, and each output is
// its own input, frame for frame.
TEST_F(ClipEditorTest, TwoProcessesExportingAtOnceKeepToTheirOwnFiles) {
    struct Child {
        const char* source;
        fs::path input{};
        fs::path output{};
        int code = -99;
        std::string said{};
    } children[] = {{"color=red:size=160x120:rate=25"}, {"testsrc2=size=160x120:rate=25"}};
    for (Child& child : children) {
        child.input = out_ / (std::string(child.source).substr(0, 5) + ".mp4");
        child.output = out_ / (std::string(child.source).substr(0, 5) + "-out.mp4");
        ASSERT_EQ(platform::RunChild({{test::RealFFmpeg(),
                                       "-v",
                                       "error",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       child.source,
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       "sine=f=440",
                                       "-t",
                                       "4",
                                       "-c:v",
                                       "libx264",
                                       "-g",
                                       "25",
                                       "-c:a",
                                       "aac",
                                       child.input.string()},
                                      {},
                                      {},
                                      60000}),
                  0);
    }
    const fs::path go = out_ / "go";
    std::vector<std::thread> runs;
    std::atomic<int> ended{0};
    for (Child& child : children) {
        runs.emplace_back([&child, &go, &ended] {
            platform::ProcessRequest request{
                {CLIP_EXPORT_CHILD, child.input.string(), child.output.string(), go.string()},
                {},
                {}};
            request.onOutput = [&child](std::string_view text) { child.said += text; };
            child.code = platform::RunChild(request);
            ++ended;
        });
    }
    // Both have loaded (or one has ended early): let them export together.
    auto ready = [&] {
        return std::all_of(std::begin(children), std::end(children), [](const Child& child) {
            return fs::exists(child.output.string() + ".ready");
        });
    };
    for (int waited = 0; !ready() && ended == 0 && waited < 120000; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    WriteFile(go, "");
    for (std::thread& run : runs) run.join();

    std::set<std::string> folders;
    for (const Child& child : children) {
        SCOPED_TRACE(child.source);
        EXPECT_EQ(child.code, 0) << child.said;
        std::string folder = child.said.substr(0, child.said.find('\n'));
        folders.insert(folder);
        EXPECT_EQ(fs::path(folder).parent_path().parent_path().string() + "/",
                  temp_.SharedWorkDir());
        EXPECT_TRUE(test::DecodedFrames(child.output) == test::DecodedFrames(child.input))
            << "the output is not its own input";
    }
    EXPECT_EQ(folders.size(), 2u) << "both processes worked in one folder";
}

TEST_F(ClipEditorTest, RelativeOutputBeginningWithADashIsAFileNotAnOption) {
    Load(test::LongMedia());
    Mark(3, 5);
    fs::path old = fs::current_path();
    fs::current_path(out_.Path());
    view_.output = "-edited.mp4";
    Export();
    fs::current_path(old);
    EXPECT_EQ(LastBox().text, "Export complete!\r\n-edited.mp4");
    EXPECT_NEAR(test::MediaDuration(out_ / "-edited.mp4"), 10, 1.0);
}

// A copy export of 00:00-00:03 and 00:05-END runs each range's picture and its sound, then the
// join; a cropped one each range, the join, then the re-encoding join when the copy join fails. The
// codes go to the runs in the order they start: one at a time here.
TEST_F(ClipEditorTest, ExitCodesOfEachStep) {
    Load(test::LongMedia());
    Mark(3, 5);
    editor_.SetParallelRuns(1);
    view_.output = out_ / "fake.mp4";
    struct Row {
        const char* name;
        std::string crop;
        std::vector<int> codes;
        size_t runs;
        std::string status;
        MsgKind kind;
        std::string box;
    } rows[] = {
        {"range fails",
         "",
         {1},
         1,
         "Exporting...",
         MsgKind::Error,
         "Segment [00:00-00:03] extraction failed"},
        {"tail fails",
         "",
         {0, 255},
         2,
         "Exporting...",
         MsgKind::Error,
         "Tail segment [00:05-END] extraction failed"},
        {"copy join",
         "",
         {0, 0, 0},
         3,
         "Export complete: " + view_.output,
         MsgKind::Information,
         "Export complete!\r\n" + view_.output},
        {"join fails",
         "",
         {0, 0, 1},
         3,
         "Exporting...",
         MsgKind::Error,
         "Concatenation failed (segment codecs differ? Try crop/re-encode mode)"},
        {"cropped, re-encoding join",
         "80:60:0:0",
         {0, 0, 1, 0},
         4,
         "Export complete: " + view_.output,
         MsgKind::Information,
         "Export complete!\r\n" + view_.output},
        {"cropped, both joins fail",
         "80:60:0:0",
         {0, 0, 1, 1},
         4,
         "Concatenation failed, retrying with re-encode...",
         MsgKind::Error,
         "Concatenation failed (segment codecs differ? Try crop/re-encode mode)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::FakeFFmpeg fake;
        fake.SetCodes(row.codes);
        view_.statuses.clear();
        view_.crop = row.crop;
        fs::remove(view_.output);
        Export();
        std::vector<test::FakeRun> runs = fake.Runs();
        ASSERT_EQ(runs.size(), row.runs);
        // Only a join that ended well gives the output its name; a failed one leaves nothing.
        EXPECT_EQ(Listing(out_.Path()), row.kind == MsgKind::Information
                                            ? std::vector<std::string>{"fake.mp4"}
                                            : std::vector<std::string>{});
        EXPECT_EQ(view_.Status(), row.status);
        EXPECT_EQ(LastBox().kind, row.kind);
        EXPECT_EQ(LastBox().text, row.box);
        // A copy from 0 has no seek.
        if (row.crop.empty()) {
            EXPECT_EQ(std::count(runs[0].args.begin(), runs[0].args.end(), "-ss"), 0);
        }
        if (!row.crop.empty() && row.runs == 4) {
            EXPECT_NE(std::find(runs[3].args.begin(), runs[3].args.end(), "libx264"),
                      runs[3].args.end());
            EXPECT_EQ(std::count(view_.statuses.begin(), view_.statuses.end(),
                                 "Concatenation failed, retrying with re-encode..."),
                      1);
        }
    }
}

TEST_F(ClipEditorTest, ExportProgressRisesToTheEndAndLoadingShowsBusy) {
    Load(test::LongMedia());
    ASSERT_FALSE(view_.progress.empty());
    EXPECT_LT(view_.progress.front().fraction, 0) << "busy while loading";
    EXPECT_EQ(view_.progress.back().fraction, 0);
    EXPECT_EQ(view_.progress.back().text, "");
    view_.progress.clear();
    Mark(3, 5);
    view_.output = out_ / "progress.mp4";
    Export();
    ASSERT_EQ(LastBox().kind, MsgKind::Information);
    EXPECT_EQ(view_.exporting, (std::vector<bool>{true, false}));
    ASSERT_GE(view_.progress.size(), 3u);
    EXPECT_EQ(view_.progress.back().text, "") << "the bar empties after the export";
    view_.progress.pop_back();
    // "Cut k/n: " counts the runs that have ended, up to the last.
    double last = 0;
    int ended = 0, runs = 0;
    for (const auto& step : view_.progress) {
        EXPECT_GE(step.fraction, last) << step.text;
        last = step.fraction;
        int k = 0, n = 0;
        if (std::sscanf(step.text.c_str(), "Cut %d/%d: ", &k, &n) != 2) continue;
        EXPECT_GE(k, ended) << step.text;
        ended = k;
        runs = n;
    }
    EXPECT_GE(runs, 2) << "the runs are counted";
    EXPECT_EQ(ended, runs);
    EXPECT_EQ(view_.progress.back().fraction, 1);
    EXPECT_EQ(view_.progress.back().text.rfind("Join: 100%", 0), 0u) << view_.progress.back().text;
}

// The two ranges' runs go side by side; Stop ends every running one.
TEST_F(ClipEditorTest, StopEndsAnExportWithoutABox) {
    Load(test::LongMedia());
    Mark(3, 5);
    editor_.SetParallelRuns(2);
    struct Row {
        const char* name;
        int slowRun;       // the runs from this one on are slow
        std::size_t runs;  // those started when Stop comes
    } rows[] = {{"while cutting", 1, 2}, {"while joining", 3, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::FakeFFmpeg fake;
        fake.SetSlow(600, "quits", row.slowRun);
        view_.output = out_ / "stopped.mp4";
        WriteFile(view_.output, "older export");
        dialogs_.boxes.clear();
        view_.statuses.clear();
        editor_.BtnExportClick();
        // The slow runs report their progress until they are stopped.
        ASSERT_TRUE(
            events_.RunUntil([&] { return fake.Runs().size() == row.runs && fake.Running(); }));
        editor_.Stop();
        ASSERT_TRUE(test::Settle(events_, editor_));
        EXPECT_EQ(fake.Runs().size(), row.runs);
        EXPECT_FALSE(fake.Running());
        EXPECT_EQ(view_.Status(), "Stopped");
        EXPECT_TRUE(dialogs_.boxes.empty());
        EXPECT_FALSE(editor_.Exporting());
        // The join writes under a temporary name, which the stop removes.
        EXPECT_EQ(ReadFile(view_.output), "older export") << "the output stays as it was";
        EXPECT_EQ(Listing(out_.Path()), std::vector<std::string>{"stopped.mp4"})
            << "nothing half-joined is left";
    }
}

// Runs side by side fail as one after another would: the box names the first range in order that
// failed, the runs after it are stopped, those before it go on. An ffmpeg of the test's own cuts
// the first range (the run without "-ss") and the tail each as its row says.
TEST_F(ClipEditorTest, AFailedRunNamesTheFirstInOrderAndStopsTheRunsAfterIt) {
    Load(test::LongMedia());
    Mark(3, 5);
    editor_.SetParallelRuns(2);
    view_.output = out_ / "failed.mp4";
    const std::string first = "Segment [00:00-00:03] extraction failed";
    const std::string tail = "Tail segment [00:05-END] extraction failed";
    struct Row {
        const char* name;
        const char* firstRun;  // the shell lines of each run
        const char* tailRun;
        std::string box;
        const char* tailAsked;  // what the tail read of a request to quit
    } rows[] = {
        // The tail waits to be asked to quit, and says so.
        {"the first fails, the tail is stopped", "exit 1",
         "read -r key; printf '%s' \"$key\" > \"${0%/*}/asked\"; exit 255", first, "q"},
        {"the tail fails first, the first fails later", "/bin/sleep 1; exit 1", "exit 1", first,
         ""},
        {"the tail fails, the first goes on to its end", "/bin/sleep 1; exit 0", "exit 1", tail,
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder bin("clip bin");
        WriteFile(bin / "ffmpeg",
                  std::string("#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = -ss ] && ") +
                      "tail=1; done\nif [ -z \"$tail\" ]; then " + row.firstRun + "; fi\n" +
                      row.tailRun + "\n");
        fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
        test::ScopedEnv path("PATH", bin.Path().string());
        dialogs_.boxes.clear();
        Export();
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        EXPECT_EQ(LastBox().kind, MsgKind::Error);
        EXPECT_EQ(LastBox().text, row.box);
        EXPECT_EQ(fs::exists(bin / "asked") ? ReadFile(bin / "asked") : "", row.tailAsked);
        EXPECT_FALSE(fs::exists(view_.output));
        EXPECT_FALSE(editor_.Exporting());
    }
}

// While a still is grabbed, the track bar may move on: only its last second is grabbed next.
TEST_F(ClipEditorTest, StillsAskedForDuringAGrabFollowOnlyTheLast) {
    Load(test::LongMedia());
    int shown = view_.images;
    for (int second : {1, 2, 3, 4}) editor_.ShowFrame(second);
    ASSERT_TRUE(test::Settle(events_, editor_));
    EXPECT_EQ(view_.images, shown + 2);
    for (int second : {1, 4})
        EXPECT_TRUE(fs::exists(editor_.WorkDir() + "frame_" + std::to_string(second) + ".jpg"));
    for (int second : {2, 3})
        EXPECT_FALSE(fs::exists(editor_.WorkDir() + "frame_" + std::to_string(second) + ".jpg"));
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// A still seeks before reading: one an hour into a file arrives in a fraction of the limit
// (decoding the hour takes longer than the whole limit), and every still is the frame that
// decoding from the start finds showing at that second.
TEST(ClipStills, ArriveQuicklyAndShowTheirSecond) {
    const fs::path& hour = test::HourMedia();  // made before $TEMP moves
    test::ScopedTemp temp;
    test::RealFFmpegOnPath ffmpeg;
    TempFolder out("stills");
    FakeClipView view;
    RecordingDialogs dialogs;
    test::EventQueue events;
    ClipEditor editor(view, dialogs, events.Poster(), kClipRunLimitMs / 3);
    editor.PrepareWorkDir();
    editor.LoadFile(hour.string());
    ASSERT_TRUE(test::Settle(events, editor));
    ASSERT_GE(editor.Duration(), 3600);
    for (int second : {3, 7, 13}) {
        std::string decoded = out / ("decoded_" + std::to_string(second) + ".jpg");
        // The frame that shows at that second (the loops of the hour drift off whole seconds).
        const FrameClock& frames = editor.Frames();
        const std::int64_t start = frames.TimeOf(frames.FrameAt(second * std::int64_t{1000000}));
        ASSERT_EQ(platform::RunChild(
                      {{test::RealFFmpeg(), "-y", "-i", hour.string(), "-ss", SecondsText(start),
                        "-frames:v", "1", "-vf", "scale=480:-1", decoded},
                       {},
                       {},
                       -1}),
                  0);
        editor.ShowFrame(second);
        ASSERT_TRUE(test::Settle(events, editor));
        EXPECT_EQ(ReadFile(editor.WorkDir() + "frame_" + std::to_string(second) + ".jpg"),
                  ReadFile(decoded))
            << second;
    }
    int shown = view.images;
    editor.ShowFrame(3593);
    ASSERT_TRUE(test::Settle(events, editor));
    EXPECT_EQ(view.images, shown + 1);
    EXPECT_EQ(view.image.width, 480);
}

// Re-encoding runs may outlast the limit; copy runs may not. A stand-in ffmpeg takes 4.5 s for
// every run, against a limit of 3 s, which leaves the real ffmpeg's load of the file room on a
// busy machine.
TEST(ClipRunLimit, OnlyReEncodingRunsOutlastIt) {
    const fs::path& media = test::LongMedia();  // made before $TEMP moves
    test::ScopedTemp temp;
    TempFolder out("out");
    FakeClipView view;
    RecordingDialogs dialogs;
    test::EventQueue events;
    ClipEditor editor(view, dialogs, events.Poster(), 3000);
    {
        test::RealFFmpegOnPath real;
        editor.PrepareWorkDir();
        editor.LoadFile(media.string());
        ASSERT_TRUE(test::Settle(events, editor));
    }
    ASSERT_EQ(editor.Duration(), 12);
    TempFolder bin("slowbin");
    WriteFile(bin / "ffmpeg",
              "#!/bin/sh\n/bin/sleep 4.5\nfor last in \"$@\"; do :; done\nprintf x > \"$last\"\n");
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    test::ScopedEnv path("PATH", bin.Path().string());
    view.position = 3;
    editor.BtnStartClick();
    view.position = 5;
    editor.BtnEndClick();
    view.output = out / "slow.mp4";

    view.crop = "80:60:0:0";
    editor.BtnExportClick();
    ASSERT_TRUE(test::Settle(events, editor));
    EXPECT_EQ(dialogs.boxes.back().text, "Export complete!\r\n" + view.output);
    // The join of cropped pieces encodes their sound: the limit does not end it either.
    EXPECT_EQ(std::find(view.statuses.begin(), view.statuses.end(),
                        "Concatenation failed, retrying with re-encode..."),
              view.statuses.end());

    // The two ranges' copies would reach the limit together: one at a time, the first fails.
    view.crop.clear();
    editor.SetParallelRuns(1);
    editor.BtnExportClick();
    ASSERT_TRUE(test::Settle(events, editor));
    EXPECT_EQ(dialogs.boxes.back().text, "Segment [00:00-00:03] extraction failed");
}

}  // namespace
}  // namespace velmora
