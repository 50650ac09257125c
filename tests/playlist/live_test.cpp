// Live playlists in the mirror: what is recorded and what is left to ffmpeg, against the
// loopback live origin and the test server.

#include <gtest/gtest.h>

#include "playlist/LiveRecording.h"
#include "playlist/Mirror.h"
#include "tests/playlist/PlaylistMedia.h"
#include "tests/support/LiveOrigin.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VendorServer.h"

namespace velmora::playlist {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

TEST(LivePlaylist, SegmentsGoneBeforeAReloadSawThemAreNamedAsAGap) {
    // A window of one segment, five published a second: the recorder, reloading every half
    // second, cannot see them all; the media sequence numbers tell which it missed.
    test::LiveOrigin origin({test::LiveSegments(40, 1), 0.2, 1, 1, 12});
    TempFolder out("live");
    MirrorRequest request;
    request.url = origin.Url();
    request.outputDir = out.Path().string();
    MirrorResult result = MirrorPlaylist(request);
    ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
    ASSERT_TRUE(result.recording);
    EXPECT_FALSE(result.recording->stopped) << "the stream ended";
    EXPECT_GT(result.recording->segments, 0);
    EXPECT_LT(result.recording->segments, 12);
    EXPECT_NE(result.recording->gaps.find("gone from the live playlist before a reload saw it"),
              std::string::npos)
        << result.recording->gaps;
    // The local playlist is a finished one, naming only what is on disk.
    EXPECT_FALSE(FirstMissingFile(result.localPlaylist));
    std::string text = test::ReadFile(result.localPlaylist);
    EXPECT_NE(text.find("#EXT-X-ENDLIST"), std::string::npos);
}

TEST(LivePlaylist, OnesThatAreNotPlainSegmentsAreLeftToFFmpeg) {
    test::VendorServer server(test::SampleHls().root, "plain");
    struct Row {
        const char* name;
        const char* path;
    } rows[] = {{"AES-128", "/aes/index.m3u8"},
                {"fMP4", "/fmp4/index.m3u8"},
                {"byte ranges", "/range/index.m3u8"}};
    for (const Row& row : rows) {
        std::string live = test::ReadFile(test::SampleHls().root / std::string(row.path).substr(1));
        live.erase(live.find("#EXT-X-ENDLIST"));
        test::VendorReply reply;
        reply.body = live;
        server.Answer(row.path, reply);
        TempFolder out("live");
        MirrorRequest request;
        request.url = server.Origin() + row.path;
        request.outputDir = out.Path().string();
        MirrorResult result = MirrorPlaylist(request);
        EXPECT_EQ(result.outcome, MirrorOutcome::NotMirrorable) << row.name;
        EXPECT_NE(result.failure.find("is live"), std::string::npos) << row.name;
        EXPECT_FALSE(fs::exists(MirrorFolder(out.Path().string(), request.url))) << row.name;
    }
}

TEST(LivePlaylist, AReloadNamingAnAddressNeitherHttpNorHttpsEndsTheRecording) {
    // The first playlist names one segment; its reload, a second one that is a local file.
    TempFolder root("live root");
    fs::copy_file(test::SampleHls().root / "ts/seg000.ts", root.Path() / "seg000.ts");
    const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nseg000.ts\n";
    test::WriteFile(root.Path() / "live.m3u8", head + "#EXTINF:1,\nfile:///etc/passwd\n");
    test::VendorServer server(root.Path(), "plain");
    test::VendorReply first;
    first.body = head;
    first.times = 1;
    server.Answer("/live.m3u8", first);
    TempFolder out("live");
    MirrorRequest request;
    request.url = server.Origin() + "/live.m3u8";
    request.outputDir = out.Path().string();
    MirrorResult result = MirrorPlaylist(request);
    ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
    ASSERT_TRUE(result.recording);
    EXPECT_EQ(result.recording->segments, 1);
    EXPECT_EQ(result.recording->gaps,
              "The live playlist names an address that is neither http nor https: "
              "file:///etc/passwd");
    EXPECT_EQ(test::ReadFile(result.localPlaylist).find("passwd"), std::string::npos);
}

}  // namespace
}  // namespace velmora::playlist
