// Live DASH manifests recorded as live HLS playlists are: ffmpeg's DASH muxer writes a live
// stream (a sliding window of one-second segments, video and audio in adaptation sets of their
// own) in real time into a folder the loopback test server serves, and the converter records it
// until Stop or until the manifest turns static; the MP4 plays in headless Chromium.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "convert/Converter.h"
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
using test::TempFolder;

// The length in seconds of stream `stream` ("v:0", "a:0") of a media file; -1 when unknown.
double StreamSeconds(const fs::path& file, const std::string& stream) {
    TempFolder out("seconds");
    int code =
        platform::RunChild({{"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                             "stream=duration", "-of", "csv=p=0", file.string()},
                            {},
                            out / "seconds.txt",
                            60000});
    const std::string text = test::ReadFile(out / "seconds.txt");
    return code == 0 && !text.empty() ? std::stod(text) : -1;
}

// ffmpeg writing a live manifest, live/m.mpd under `root`, for at most `seconds` or until
// Finish, which ends the stream as a packager does: the manifest turns static.
class LivePackager {
public:
    LivePackager(const fs::path& root, int seconds) {
        fs::create_directories(root / "live");
        std::vector<std::string> args = {test::RealFFmpeg(),
                                         "-v",
                                         "error",
                                         "-y",
                                         "-re",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "testsrc=size=160x120:rate=25",
                                         "-re",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "sine=frequency=440",
                                         "-t",
                                         std::to_string(seconds),
                                         "-map",
                                         "0:v",
                                         "-map",
                                         "1:a",
                                         "-c:v",
                                         "libx264",
                                         "-preset",
                                         "ultrafast",
                                         "-g",
                                         "25",
                                         "-c:a",
                                         "aac",
                                         "-f",
                                         "dash",
                                         "-streaming",
                                         "0",
                                         "-window_size",
                                         "5",
                                         "-seg_duration",
                                         "1",
                                         "-use_template",
                                         "1",
                                         "-use_timeline",
                                         "1",
                                         (root / "live/m.mpd").string()};
        platform::ProcessRequest run;
        run.args = std::move(args);
        run.timeoutMs = 120000;
        run.stop = &stop_;
        thread_ = std::thread([this, run] { code_ = platform::RunChild(run); });
    }
    ~LivePackager() { Finish(); }
    // Ends the stream and waits for ffmpeg; its exit code.
    int Finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return code_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> code_{-100};
    std::thread thread_;
};

class DashLive : public ::testing::Test {
protected:
    void SetUp() override { view_.output = out_.Path().string(); }
    // Records live/m.mpd once ffmpeg has published its first manifest.
    void Record() {
        ASSERT_TRUE(test::WaitFor([&] { return fs::exists(root_ / "live/m.mpd"); }, 60000));
        view_.input = server_.Origin() + "/live/m.mpd";
        converter_.BtnConvertClick();
        EXPECT_TRUE(queue_.RunUntil([this] { return !converter_.Busy(); }, 120000));
    }
    // The MP4 holds the video and the audio, each for about `seconds`.
    void ExpectBothTracks(double least, double most) {
        std::vector<test::ProbedStream> streams = test::ProbeStreams(Mp4());
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_EQ(streams[0].type, "video");
        EXPECT_EQ(streams[1].type, "audio");
        const double video = StreamSeconds(Mp4(), "v:0"), audio = StreamSeconds(Mp4(), "a:0");
        EXPECT_GE(video, least);
        EXPECT_LE(video, most);
        EXPECT_NEAR(audio, video, 1.1);
        EXPECT_NEAR(test::ToneOf(Mp4(), 0), 440, 10);
    }
    std::string Mp4() const { return out_ / "output.mp4"; }

    test::RealFFmpegOnPath ffmpeg_;
    TempFolder root_{"dash live"};
    test::VendorServer server_{root_.Path(), "plain"};
    TempFolder out_{"dash live out"};
    test::FakeView view_;
    test::RecordingDialogs dialogs_;
    test::EventQueue queue_;
    Converter converter_{view_, dialogs_, queue_.Poster()};
};

TEST_F(DashLive, StopSavesWhatWasRecordedWithVideoAndAudio) {
    LivePackager packager(root_.Path(), 120);
    double stoppedAt = 0, started = 0;
    view_.onDownloadProgress = [&] {
        if (started == 0) started = test::WallSeconds();
        if (stoppedAt == 0 && view_.downloadProgress.back().seconds >= 5) {
            stoppedAt = test::WallSeconds();
            converter_.Stop();
        }
    };
    Record();
    ASSERT_NE(stoppedAt, 0);
    EXPECT_EQ(view_.Status(), "Conversion complete: " + Mp4());
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(
        dialogs_.boxes[0].text.rfind("Conversion complete!\r\n" + Mp4() + "\r\nRecorded live: ", 0),
        0u)
        << dialogs_.boxes[0].text;
    // From the segments before the first look (up to three) to those published by the stop.
    ExpectBothTracks(5, stoppedAt - started + 5);
    test::BrowserPlayback playback = test::PlayInChromium(Mp4());
    EXPECT_TRUE(playback.ended) << playback.said;
    EXPECT_NEAR(playback.duration, StreamSeconds(Mp4(), "v:0"), 0.5);
    EXPECT_EQ(playback.corrupted, 0);
}

TEST_F(DashLive, TheManifestTurningStaticEndsTheRecording) {
    LivePackager packager(root_.Path(), 8);
    Record();
    EXPECT_EQ(packager.Finish(), 0);
    EXPECT_EQ(view_.Status(), "Conversion complete: " + Mp4());
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(
        dialogs_.boxes[0].text.rfind("Conversion complete!\r\n" + Mp4() + "\r\nRecorded live: ", 0),
        0u)
        << dialogs_.boxes[0].text;
    // The recording begins up to three segments before the first manifest's end and holds the
    // rest of the 8-second stream, its last segments, which the static manifest alone lists,
    // included.
    ExpectBothTracks(3, 8.5);
    std::string last;
    for (const auto& entry : fs::directory_iterator(root_ / "live")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("chunk-stream0-", 0) == 0 && name > last) last = name;
    }
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(server_.CountOf("/live/" + last), 1) << last;
    last.replace(12, 1, "1");
    EXPECT_EQ(server_.CountOf("/live/" + last), 1) << last;
}

}  // namespace
}  // namespace velmora
