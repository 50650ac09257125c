// DASH manifests through the mirror, against the loopback test server, on media made by
// ffmpeg's DASH muxer; the local playlists made into an MP4 by ffmpeg and probed.

#include <gtest/gtest.h>

#include "platform/process.h"
#include "playlist/Completeness.h"
#include "playlist/Mirror.h"
#include "tests/playlist/DashMedia.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VendorServer.h"

namespace velmora::playlist {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::SampleDash;
using test::TempFolder;
using test::VendorReply;
using test::VendorServer;

// The MP4 ffmpeg makes of a local playlist with its video and every audio it names.
fs::path Remux(const std::string& playlist, const fs::path& mp4) {
    const int code = platform::RunChild(
        {{test::RealFFmpeg(), "-v", "error", "-y", "-allowed_extensions", "ALL", "-i", playlist,
          "-map", "0:v", "-map", "0:a?", "-c", "copy", mp4.string()},
         {},
         {},
         120000});
    EXPECT_EQ(code, 0);
    return mp4;
}

class Dash : public ::testing::Test {
protected:
    std::string Url(const std::string& path) const { return server_.Origin() + path; }

    MirrorRequest Request(const std::string& path) const {
        MirrorRequest request;
        request.url = Url(path);
        request.outputDir = out_.Path().string();
        return request;
    }

    VendorServer server_{SampleDash().root, "plain"};
    TempFolder out_{"dash out"};
};

// Each profile's manifest is mirrored whole (the best video and the default audio, every
// segment checked as fMP4), and the MP4 made of the local playlists holds them at full length.
TEST_F(Dash, EachProfileBecomesAWholeMirrorAndAnMp4OfItsTracks) {
    struct Row {
        const char* name;
        std::string path;
        int height;
        std::size_t audio;
        double seconds;
        int segments;
    } rows[] = {
        {"SegmentTimeline", "/timeline/m.mpd", 240, 1, 6, 6},
        {"$Number$ and a duration", "/number/m.mpd", 240, 1, 6, 6},
        {"$Time$, video alone", "/time/m.mpd", 240, 0, 6, 3},
        {"SegmentList of media ranges", "/list/m.mpd", 240, 1, 6, 6},
        {"SegmentBase with an index range", "/base/m.mpd", 240, 1, 6, 6},
        {"two Periods", "/periods.mpd", 240, 1, 12, 12},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MirrorResult result = MirrorPlaylist(Request(row.path));
        ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
        EXPECT_EQ(FirstMissingFile(result.localPlaylist), std::nullopt);
        ASSERT_TRUE(result.length);
        EXPECT_NEAR(result.length->seconds, row.seconds, 0.1);
        EXPECT_EQ(result.audio.size(), row.audio);
        const fs::path mp4 = Remux(result.localPlaylist, out_ / "output.mp4");
        std::vector<test::ProbedStream> streams = test::ProbeStreams(mp4);
        ASSERT_EQ(streams.size(), 1 + row.audio);
        EXPECT_EQ(streams[0].type, "video");
        EXPECT_EQ(streams[0].height, row.height);
        if (row.audio) {
            EXPECT_NEAR(test::ToneOf(mp4, 0), 440, 10);
        }
        EXPECT_NEAR(test::MediaDuration(mp4), row.seconds, 0.3);
        fs::remove(mp4);
    }
}

}  // namespace
}  // namespace velmora::playlist
