// DASH manifests converted as remote playlists are, with the real ffmpeg against the loopback
// test server: the tracks asked for come into the MP4 with their languages (which plays in
// headless Chromium), and a segment that cannot be had fails the conversion with its cause.

#include <gtest/gtest.h>

#include "convert/Converter.h"
#include "playlist/Mirror.h"
#include "tests/convert/FakeView.h"
#include "tests/playlist/DashMedia.h"
#include "tests/support/Chromium.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VendorServer.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::FakeView;
using test::RecordingDialogs;
using test::TempFolder;

// Each test gets a fresh server, output folder and converter. The server is declared before the
// converter and so outlives it during teardown.
class DashConversion : public ::testing::Test {
protected:
    void SetUp() override { view_.output = out_.Path().string(); }
    std::string Url(const std::string& path) const { return server_.Origin() + path; }
    void Convert(const std::string& path, const playlist::TrackRequest& tracks = {}) {
        dialogs_ = RecordingDialogs();
        view_.input = Url(path);
        // The chosen tracks are stored together with the URL they were chosen for, so both have to
        // come from the same path. An empty request stands for the default choice.
        view_.tracks = {Url(path), tracks};
        converter_.BtnConvertClick();
        EXPECT_TRUE(test::RunToEnd(queue_, converter_));
    }

    test::RealFFmpegOnPath ffmpeg_;
    test::VendorServer server_{test::SampleDash().root, "plain"};
    TempFolder out_{"dash out"};
    FakeView view_;
    RecordingDialogs dialogs_;
    test::EventQueue queue_;
    Converter converter_{view_, dialogs_, queue_.Poster()};
};

TEST_F(DashConversion, TheTracksAskedForComeWithTheirLanguagesAtFullLength) {
    // A remote input gives "output.mp4" whatever its path, so all rows write this one file, and
    // each later conversion replaces the result of the row before.
    const fs::path mp4 = out_ / "output.mp4";
    struct Row {
        const char* name;
        std::string path;
        playlist::TrackRequest tracks;
        int height;
        std::vector<std::string> audio;  // languages
        // The languages are told apart by ear as well as by tag: English sounds at 440 Hz and
        // German at 880. A track with the right label but the wrong sound fails here.
        double hz;                       // the first audio's tone
        bool subtitles;
        bool play = false;  // played in headless Chromium to its end
    } rows[] = {
        {"the default tracks", "/timeline/m.mpd", {}, 240, {"eng"}, 440, false, true},
        {"all of a smaller variant",
         "/subs.mpd",
         {"120p", "all", "all"},
         120,
         {"eng", "deu"},
         440,
         true},
        {"German alone", "/number/m.mpd", {"best", "deu", "none"}, 240, {"deu"}, 880, false},
        {"a segment index", "/base/m.mpd", {}, 240, {"eng"}, 440, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Convert(row.path, row.tracks);
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        EXPECT_EQ(dialogs_.boxes[0].text.rfind("Conversion complete!\r\n" + mp4.string(), 0), 0u)
            << dialogs_.boxes[0].text;
        std::vector<test::ProbedStream> streams = test::ProbeStreams(mp4);
        // One video, then the audio, then the subtitles if asked for. The second row gives 1 + 2 +
        // 1 = 4 streams; the count also catches a track that nobody requested.
        ASSERT_EQ(streams.size(), 1 + row.audio.size() + (row.subtitles ? 1 : 0));
        EXPECT_EQ(streams[0].height, row.height);
        for (std::size_t i = 0; i < row.audio.size(); ++i) {
            // Index 0 is the video, so audio i is stream 1 + i, and the languages must come in the
            // order listed in the row.
            EXPECT_EQ(streams[1 + i].type, "audio");
            EXPECT_EQ(streams[1 + i].language, row.audio[i]) << i;
        }
        EXPECT_NEAR(test::ToneOf(mp4, 0), row.hz, 10);
        if (row.subtitles) {
            EXPECT_EQ(streams.back().codec, "mov_text");
            EXPECT_EQ(streams.back().language, "eng");
            EXPECT_EQ(test::CueMismatch(test::CuesOf(mp4, 0), test::SampleDash().cues), "");
        }
        EXPECT_NEAR(test::MediaDuration(mp4), test::SampleDash().seconds, 0.3);
        if (!row.play) continue;
        test::BrowserPlayback playback = test::PlayInChromium(mp4);
        EXPECT_TRUE(playback.ended) << playback.said;
        EXPECT_NEAR(playback.duration, test::SampleDash().seconds, 0.3);
        EXPECT_EQ(playback.corrupted, 0);
    }
}

TEST_F(DashConversion, ASegmentThatCannotBeHadFailsTheConversionWithItsCause) {
    const std::string segment = "/timeline/chunk-stream1-00002.m4s";
    test::VendorReply missing;
    missing.status = 404;
    missing.body = "gone";
    // The reply has to be set before the conversion starts, as the manifest itself still loads
    // normally and only this one segment is refused.
    server_.Answer(segment, missing);
    Convert("/timeline/m.mpd");
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    const std::string& box = dialogs_.boxes[0].text;
    EXPECT_EQ(box.find("Conversion complete!"), std::string::npos) << box;
    // The cause names the track, the position, the full address and the HTTP status. The file
    // number 00002 matches "segment 2 of 3", so the count starts at 1.
    EXPECT_NE(box.find("Video segment 2 of 3 (" + Url(segment) + "): HTTP 404 Not Found"),
              std::string::npos)
        << box;
    // The failure comes from fetching the segment, so no incomplete MP4 may appear under the final
    // name.
    EXPECT_FALSE(fs::exists(out_ / "output.mp4"));
}

}  // namespace
}  // namespace velmora
