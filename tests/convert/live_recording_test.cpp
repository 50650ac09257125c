// Live recordings end to end: the converter against a loopback live origin that publishes a
// one-second segment every second in a sliding window, with the real ffmpeg, and the MP4 played
// in headless Chromium.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "convert/Converter.h"
#include "convert/KeptRecordingOffer.h"
#include "platform/process.h"
#include "tests/convert/FakeView.h"
#include "tests/playlist/PlaylistMedia.h"
#include "tests/support/Chromium.h"
#include "tests/support/LiveOrigin.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VendorServer.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::LiveOrigin;
using test::LiveOriginOptions;
using test::OriginEvent;
using test::TempFolder;

// The video frames of a media file (ffprobe); -1 when it cannot be read.
int VideoFrames(const fs::path& file) {
    TempFolder out("frames");
    int code = platform::RunChild(
        {{"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
          "stream=nb_read_packets", "-of", "csv=p=0", file.string()},
         {},
         out / "frames.txt",
         60000});
    if (code != 0) return -1;
    return std::stoi(test::ReadFile(out / "frames.txt"));
}

class LiveRecording : public ::testing::Test {
protected:
    void SetUp() override { view_.output = out_.Path().string(); }
    void Record(const LiveOrigin& origin) {
        view_.input = origin.Url();
        converter_.BtnConvertClick();
        EXPECT_TRUE(queue_.RunUntil([this] { return !converter_.Busy(); }, 120000));
    }
    // Stops the recording once it has run `seconds`, noting the time.
    void StopAfter(double seconds) {
        view_.onDownloadProgress = [this, seconds] {
            if (stoppedAt_ == 0 && view_.downloadProgress.back().seconds >= seconds) {
                stoppedAt_ = test::WallSeconds();
                converter_.Stop();
            }
        };
    }
    // The segments the origin served whole, by number (several are fetched at once, so the
    // log's order is not the recording's).
    static std::vector<int> Served(const LiveOrigin& origin) {
        std::vector<int> served;
        for (const OriginEvent& event : origin.Log()) {
            if (event.kind == "served" && event.status == 200) served.push_back(event.sequence);
        }
        std::sort(served.begin(), served.end());
        return served;
    }
    int FramesOf(const LiveOrigin& origin, const std::vector<int>& segments) const {
        int frames = 0;
        for (int segment : segments) frames += VideoFrames(origin.SegmentFile(segment));
        return frames;
    }
    std::string Mp4() const { return out_ / "output.mp4"; }
    fs::path Mirror(const LiveOrigin& origin) const {
        return playlist::MirrorFolder(out_.Path().string(), origin.Url());
    }

    test::RealFFmpegOnPath ffmpeg_;
    TempFolder out_{"live out"};
    test::FakeView view_;
    test::RecordingDialogs dialogs_;
    test::EventQueue queue_;
    Converter converter_{view_, dialogs_, queue_.Poster()};
    double stoppedAt_ = 0;
};

TEST_F(LiveRecording, StopSavesEverySegmentPublishedWhileRecordingIntoAnMp4ThatPlays) {
    LiveOrigin origin({test::LiveSegments(40, 1), 1.0});
    StopAfter(8);
    Record(origin);

    ASSERT_FALSE(view_.statuses.empty());
    EXPECT_EQ(view_.statuses.back(), "Conversion complete: " + Mp4());
    for (const char* said : {"Recording a live stream - Stop ends it and saves the MP4",
                             "Ending the recording...", "Saving the recording..."}) {
        EXPECT_NE(std::find(view_.statuses.begin(), view_.statuses.end(), said),
                  view_.statuses.end())
            << said;
    }
    const std::regex recordingText(R"(Recording 0:0\d - \d+\.\d MB)");
    EXPECT_TRUE(std::any_of(
        view_.progressTexts.begin(), view_.progressTexts.end(),
        [&](const std::string& text) { return std::regex_match(text, recordingText); }));

    // Every segment published from the recording's first look at the playlist to the stop was
    // fetched, once, in one run of numbers.
    std::vector<int> served = Served(origin);
    ASSERT_FALSE(served.empty());
    for (std::size_t i = 1; i < served.size(); ++i) EXPECT_EQ(served[i], served[i - 1] + 1);
    std::set<int> got(served.begin(), served.end());
    const std::vector<OriginEvent> log = origin.Log();
    auto firstLook = std::find_if(log.begin(), log.end(),
                                  [](const OriginEvent& event) { return event.kind == "listed"; });
    ASSERT_NE(firstLook, log.end());
    int published = 0;
    for (const OriginEvent& event : log) {
        if (event.kind != "published" || event.time < firstLook->time || event.time > stoppedAt_)
            continue;
        ++published;
        EXPECT_TRUE(got.count(event.sequence)) << "segment " << event.sequence;
    }
    EXPECT_GE(published, 4);

    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].kind, MsgKind::Information);
    EXPECT_EQ(dialogs_.boxes[0].text, "Conversion complete!\r\n" + Mp4() + "\r\nRecorded live: 0:" +
                                          (served.size() < 10 ? "0" : "") +
                                          std::to_string(served.size()) + " (" +
                                          std::to_string(served.size()) + " segments)");
    // The MP4 holds them all, frame for frame, and plays to its end.
    EXPECT_EQ(VideoFrames(Mp4()), FramesOf(origin, served));
    EXPECT_FALSE(fs::exists(out_ / "output.ts"));
    EXPECT_TRUE(test::WaitFor([&] { return !fs::exists(Mirror(origin)); }, 10000));
    test::BrowserPlayback playback = test::PlayInChromium(Mp4());
    EXPECT_TRUE(playback.ended) << playback.said;
    EXPECT_NEAR(playback.position, static_cast<double>(served.size()), 0.5);
    EXPECT_NEAR(playback.duration, static_cast<double>(served.size()), 0.5);
}

TEST_F(LiveRecording, AStreamThatEndsEndsTheRecordingAsAConversion) {
    // Three segments at first, the end after eight: the recording holds all eight.
    LiveOrigin origin({test::LiveSegments(40, 1), 1.0, 5, 3, 8});
    Record(origin);
    EXPECT_EQ(view_.Status(), "Conversion complete: " + Mp4());
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].kind, MsgKind::Information);
    EXPECT_EQ(dialogs_.boxes[0].text,
              "Conversion complete!\r\n" + Mp4() + "\r\nRecorded live: 0:08 (8 segments)");
    EXPECT_EQ(Served(origin), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(VideoFrames(Mp4()), FramesOf(origin, Served(origin)));
    EXPECT_FALSE(fs::exists(out_ / "output.ts"));
}

TEST_F(LiveRecording, ASegmentTheServerDropsIsNamedAndTheRestIsSaved) {
    LiveOrigin origin({test::LiveSegments(40, 1), 1.0, 5, 3, 8, {5}});
    Record(origin);
    EXPECT_EQ(view_.Status(), "Conversion complete: " + Mp4());
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].kind, MsgKind::Warning);
    EXPECT_EQ(dialogs_.boxes[0].text,
              "Conversion complete!\r\n" + Mp4() +
                  "\r\nRecorded live: 0:07 (7 segments)\r\nMissing from the recording, as the "
                  "server left it out:\r\nSegment 5 (" +
                  origin.SegmentUrl(5) + "): HTTP 404 Not Found");
    const std::vector<int> kept = {0, 1, 2, 3, 4, 6, 7};
    EXPECT_EQ(Served(origin), kept);
    EXPECT_EQ(VideoFrames(Mp4()), FramesOf(origin, kept));
}

TEST_F(LiveRecording, AStopBeforeTheFirstSegmentSaysNothingWasRecorded) {
    // Nothing is published for a minute, long after the stop however busy the machine.
    LiveOrigin origin({test::LiveSegments(40, 1), 60.0, 5, 0});
    StopAfter(0.5);
    Record(origin);
    EXPECT_EQ(view_.Status(), "Stopped before anything was recorded");
    EXPECT_TRUE(dialogs_.boxes.empty());
    EXPECT_TRUE(Served(origin).empty());
    EXPECT_FALSE(fs::exists(Mp4()));
    EXPECT_FALSE(fs::exists(out_ / "output.ts"));
    EXPECT_FALSE(fs::exists(Mirror(origin))) << "nothing is left behind";
}

// A recording killed midway (SIGKILL, as a crash would end it) is kept, and the next Convert of
// the address continues it: the MP4 holds the kept segments and the new ones, none twice, and
// the box says how much was kept.
TEST_F(LiveRecording, ARecordingKilledMidwayIsContinuedByTheNextConvert) {
    LiveOrigin origin({test::LiveSegments(40, 1), 1.0});
    const fs::path playlist = Mirror(origin) / "playlist.m3u8";
    auto named = [&] {
        std::vector<std::string> files;
        std::istringstream lines(fs::exists(playlist) ? test::ReadFile(playlist) : "");
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("seg", 0) == 0) files.push_back(line);
        }
        return files;
    };
    const pid_t recorder = fork();
    ASSERT_GE(recorder, 0);
    if (recorder == 0) {
        playlist::MirrorRequest request;
        request.url = origin.Url();
        request.outputDir = out_.Path().string();
        playlist::MirrorPlaylist(request);
        _exit(0);
    }
    const bool recorded = test::WaitFor([&] { return named().size() >= 4; }, 60000);
    kill(recorder, SIGKILL);
    waitpid(recorder, nullptr, 0);
    ASSERT_TRUE(recorded);
    const std::vector<std::string> kept = named();
    int keptFrames = 0;
    for (const std::string& file : kept) keptFrames += VideoFrames(Mirror(origin) / file);

    const double again = test::WallSeconds();
    StopAfter(3);
    Record(origin);
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    const std::string said = dialogs_.boxes[0].text;
    EXPECT_EQ(said.rfind("Conversion complete!\r\n" + Mp4() + "\r\nRecorded live: ", 0), 0u)
        << said;
    EXPECT_NE(
        said.find("\r\nIt begins with the recording kept from an earlier run: 0:0" +
                  std::to_string(kept.size()) + " (" + std::to_string(kept.size()) + " segments)"),
        std::string::npos)
        << said;
    std::vector<int> fetchedAgain;
    for (const OriginEvent& event : origin.Log()) {
        if (event.kind == "served" && event.status == 200 && event.time > again)
            fetchedAgain.push_back(event.sequence);
    }
    ASSERT_FALSE(fetchedAgain.empty());
    EXPECT_EQ(VideoFrames(Mp4()), keptFrames + FramesOf(origin, fetchedAgain));
    EXPECT_TRUE(test::WaitFor([&] { return !fs::exists(Mirror(origin)); }, 10000));
}

// A live master whose variant has separate audio is recorded by ffmpeg on its address; Stop ends
// that recording as it ends the others: the MP4 and the success box, and no TS left.
// The segments of `from` (a folder of LiveSegments) with its streams `map` alone ("0:v", "0:a"),
// remade by ffmpeg into one-second TS segments in `to`.
fs::path StreamsOf(const fs::path& from, const std::string& map, const fs::path& to) {
    fs::create_directories(to);
    EXPECT_EQ(platform::RunChild({{"ffmpeg", "-v", "error", "-i", (from / "index.m3u8").string(),
                                   "-map", map, "-c", "copy", "-f", "hls", "-hls_time", "1",
                                   "-hls_list_size", "0", "-hls_segment_filename",
                                   (to / "seg%03d.ts").string(), (to / "index.m3u8").string()},
                                  {},
                                  to / "ffmpeg.txt",
                                  60000}),
              0);
    return to;
}

// A live master whose variant is video alone and whose audio is a rendition of its own, each
// from an origin of its own: both are recorded side by side until Stop, and the MP4 holds the
// variant's picture and the rendition's sound for as long as the recording.
TEST_F(LiveRecording, ALiveMasterWithSeparateAudioEndsInAnMp4OfBothAndItsBox) {
    TempFolder media("streams");
    const fs::path segments = test::LiveSegments(40, 1);
    LiveOrigin video({StreamsOf(segments, "0:v", media / "video"), 1.0});
    LiveOrigin audio({StreamsOf(segments, "0:a", media / "audio"), 1.0});
    TempFolder root("master");
    test::VendorServer server(root.Path(), "plain");
    test::VendorReply master;
    master.body =
        "#EXTM3U\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Main\",DEFAULT=YES,URI=\"" +
        audio.Url() +
        "\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=200000,AUDIO=\"a\"\n" +
        video.Url() + "\n";
    server.Answer("/master.m3u8", master);
    view_.input = server.Origin() + "/master.m3u8";
    StopAfter(5);
    converter_.BtnConvertClick();
    ASSERT_TRUE(queue_.RunUntil([this] { return !converter_.Busy(); }, 120000));
    EXPECT_NE(std::find(view_.statuses.begin(), view_.statuses.end(), "Saving the recording..."),
              view_.statuses.end());
    EXPECT_EQ(view_.Status(), "Conversion complete: " + Mp4());
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    std::smatch recorded;
    const std::string box = dialogs_.boxes[0].text;
    ASSERT_TRUE(std::regex_match(box, recorded,
                                 std::regex("Conversion complete!\r\n" + Mp4() +
                                            "\r\nRecorded live: 0:[0-9]+ \\(([0-9]+) segments\\)")))
        << box;
    const int seconds = std::stoi(recorded[1]);  // a segment a second
    std::vector<std::string> types;
    for (const auto& stream : test::ProbeStreams(Mp4())) types.push_back(stream.type);
    EXPECT_EQ(types, (std::vector<std::string>{"video", "audio"}));
    EXPECT_NEAR(test::MediaDuration(Mp4()), seconds, 1.1);
    EXPECT_GE(Served(audio).size(), 5u) << "the sound came from the rendition's origin";
    EXPECT_FALSE(fs::exists(out_ / "output.ts"));
    EXPECT_TRUE(test::WaitFor(
        [&] { return !fs::exists(playlist::MirrorFolder(out_.Path().string(), view_.input)); },
        10000));
}

// A live playlist of AES-128 segments over https, behind a gate of a header given: the
// downloader records it (its key with the headers of every request) until the stream ends, and
// the recording becomes the MP4 with its box.
TEST_F(LiveRecording, ALiveEncryptedPlaylistOverHttpsIsRecordedWithTheHeadersGiven) {
    test::VendorServer server(test::SampleHls().root);
    converter_.SetTrustedCertificates(server.CaFile());
    test::VendorReply gate;
    gate.require = {{"X-Token", "t1"}};
    server.Answer("*", gate);
    test::VendorReply live = gate;
    live.body = test::ReadFile(test::SampleHls().root / "aes/index.m3u8");
    live.body->erase(live.body->find("#EXTINF", live.body->find("seg001.ts")));
    live.times = 1;  // then the whole playlist, whose end ends the recording
    server.Answer("/aes/index.m3u8", live);
    view_.requests.headers = {"X-Token: t1"};
    view_.input = server.Origin() + "/aes/index.m3u8";
    converter_.BtnConvertClick();
    ASSERT_TRUE(queue_.RunUntil([this] { return !converter_.Busy(); }, 120000));
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].text,
              "Conversion complete!\r\n" + Mp4() + "\r\nRecorded live: 0:06 (6 segments)");
    EXPECT_NEAR(test::MediaDuration(Mp4()), test::SampleHls().seconds, 0.2);
    EXPECT_EQ(server.CountOf("/aes/enc.key"), 1);
    for (const auto& request : server.Requests()) {
        auto headers = request.headers;
        EXPECT_EQ(headers["x-token"], "t1") << request.path;
    }
}

// A recording left by a process that SIGKILL ended is offered back at start: the question names
// its address and the length kept; No leaves it, Yes saves it as an MP4 of its own name that
// holds the kept segments' frames, with the usual box, and its mirror goes.
TEST_F(LiveRecording, ARecordingLeftByAKilledProcessIsOfferedBackAtStart) {
    LiveOrigin origin({test::LiveSegments(40, 1), 1.0});
    playlist::MirrorRequest request;
    request.url = origin.Url();
    request.outputDir = out_.Path().string();
    const fs::path folder = Mirror(origin);
    const pid_t recorder = fork();
    ASSERT_GE(recorder, 0);
    if (recorder == 0) {
        playlist::MirrorPlaylist(request);
        _exit(0);
    }
    const bool recorded = test::WaitFor(
        [&] {
            auto named = playlist::ReadPlaylist(test::ReadFile(folder / "playlist.m3u8"));
            return named && named->segments.size() >= 4;
        },
        60000);
    kill(recorder, SIGKILL);
    waitpid(recorder, nullptr, 0);
    ASSERT_TRUE(recorded);
    auto named = playlist::ReadPlaylist(test::ReadFile(folder / "playlist.m3u8"));
    ASSERT_TRUE(named);
    int frames = 0;
    for (const auto& segment : named->segments) frames += VideoFrames(folder / segment.uri);
    const std::vector<playlist::KeptRecording> kept = playlist::FindKeptRecordings(out_.Path());
    ASSERT_EQ(kept.size(), 1u);
    const std::string mp4 = out_ / KeptRecordingName(kept[0]);
    const int count = static_cast<int>(named->segments.size());  // a second each
    char length[32];
    std::snprintf(length, sizeof length, "%d:%02d (%d segments)", count / 60, count % 60, count);
    const std::string question = "A live recording was kept when Velmora last ended:\r\n" +
                                 origin.Url() + "\r\nKept: " + length + "\r\nSave it as " + mp4 +
                                 "?";
    for (MsgButton answer : {kNo, kYes}) {
        SCOPED_TRACE(answer == kYes ? "yes" : "no");
        dialogs_ = test::RecordingDialogs();
        dialogs_.answers = {answer};
        KeptRecordingOffer offer(dialogs_, queue_.Poster(), converter_);
        offer.Look(out_.Path().string());
        ASSERT_TRUE(queue_.RunUntil([&] { return !dialogs_.boxes.empty(); }, 60000));
        EXPECT_EQ(dialogs_.boxes[0].text, question);
        EXPECT_EQ(dialogs_.boxes[0].kind, MsgKind::Confirmation);
        ASSERT_TRUE(queue_.RunUntil([&] { return !converter_.Busy(); }, 120000));
        if (answer == kNo) {
            EXPECT_EQ(dialogs_.boxes.size(), 1u);
            EXPECT_FALSE(fs::exists(mp4));
            EXPECT_TRUE(fs::exists(folder / "playlist.m3u8"));
            continue;
        }
        ASSERT_EQ(dialogs_.boxes.size(), 2u);
        EXPECT_EQ(dialogs_.boxes[1].text, "Conversion complete!\r\n" + mp4);
        EXPECT_EQ(VideoFrames(mp4), frames);
        EXPECT_TRUE(test::WaitFor([&] { return !fs::exists(folder); }, 10000));
    }
}

}  // namespace
}  // namespace velmora
