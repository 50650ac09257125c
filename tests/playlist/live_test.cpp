// Live playlists in the mirror: what is recorded and what is left to ffmpeg, against the
// loopback live origin and the test server.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "ffmpeg/SegmentScanner.h"
#include "playlist/Completeness.h"
#include "playlist/KeptRecordings.h"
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

// The text of a finished playlist cut before its segment `count` and without its end: the
// live playlist as it was when that many segments were out.
std::string LiveBeginning(const std::string& finished, int count) {
    std::size_t at = 0;
    for (int i = 0; i <= count; ++i) at = finished.find("#EXTINF", at + 1);
    return finished.substr(0, std::min(at, finished.find("#EXT-X-ENDLIST")));
}

// Live playlists of AES-128 segments (with and without an IV in the playlist), fMP4 segments
// with EXT-X-MAP, byte ranges of one file, and a master whose variant has separate audio, over
// https: each media playlist answers first with its two first segments and no end, then
// finished. The recording takes every segment, key and section once, and ffmpeg reads it as it
// reads the finished playlist on the address.
TEST(LivePlaylist, EncryptedFmp4ByteRangeAndSeparateAudioPlaylistsAreRecorded) {
    struct Row {
        const char* name;
        std::string path;
        std::vector<std::string> media;  // answered live first
    } rows[] = {
        {"AES-128", "/aes/index.m3u8", {"/aes/index.m3u8"}},
        {"AES-128 with sequence numbers as IVs", "/aesseq/index.m3u8", {"/aesseq/index.m3u8"}},
        {"fMP4", "/fmp4/index.m3u8", {"/fmp4/index.m3u8"}},
        {"byte ranges", "/range/index.m3u8", {"/range/index.m3u8"}},
        {"a master with separate audio", "/master.m3u8", {"/high/index.m3u8", "/audio/index.m3u8"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::VendorServer server(test::SampleHls().root);
        for (const std::string& path : row.media) {
            test::VendorReply live;
            live.body = LiveBeginning(test::ReadFile(test::SampleHls().root / path.substr(1)), 2);
            live.times = 1;
            server.Answer(path, live);
        }
        TempFolder out("live");
        MirrorRequest request;
        request.url = server.Origin() + row.path;
        request.outputDir = out.Path().string();
        request.transfers.caFile = server.CaFile();
        MirrorResult result = MirrorPlaylist(request);
        ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
        ASSERT_TRUE(result.recording);
        EXPECT_EQ(result.recording->segments, test::SampleHls().segments);
        EXPECT_EQ(result.recording->gaps, "");
        EXPECT_EQ(FirstMissingFile(result.localPlaylist), std::nullopt);
        std::multiset<std::string> fetched;
        for (const auto& asked : server.Requests()) {
            if (asked.path.find(".m3u8") == std::string::npos)
                fetched.insert(asked.path + " " + asked.range);
        }
        EXPECT_EQ(std::set<std::string>(fetched.begin(), fetched.end()).size(), fetched.size())
            << "a file fetched twice";

        const test::FFmpegRun recorded =
            test::RunFetchTemplate(result.localPlaylist, out / "recorded.ts");
        ASSERT_EQ(recorded.code, 0) << recorded.output;
        EXPECT_EQ(FirstSegmentFailure(recorded.output), std::nullopt) << recorded.output;
        EXPECT_NEAR(test::MediaDuration(out / "recorded.ts"), test::SampleHls().seconds, 0.2);
        std::vector<std::string> types;
        for (const auto& stream : test::ProbeStreams(out / "recorded.ts"))
            types.push_back(stream.type);
        EXPECT_EQ(types, (std::vector<std::string>{"video", "audio"}));
        if (row.media.size() > 1) continue;  // ffmpeg on the master reads every variant
        ASSERT_EQ(test::RunFetchTemplate(request.url, out / "direct.ts").code, 0);
        EXPECT_TRUE(test::ReadFile(out / "recorded.ts") == test::ReadFile(out / "direct.ts"))
            << "the recording's TS differs from that of the finished playlist";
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

// Stop ends a recording within its bounded wait whatever target duration the playlist claims
// (a segment still arriving then is left out), and the local playlist's target duration is one
// ffmpeg reads. The limit only keeps a hang from holding the tests; it is far above the wait.
TEST(LivePlaylist, StopEndsTheRecordingWhateverTargetDurationItClaims) {
    for (const char* target : {"1000000000", "100000000000000000000000"}) {
        SCOPED_TRACE(target);
        test::VendorServer server(test::SampleHls().root, "plain");
        test::VendorReply live;
        live.body = std::string("#EXTM3U\n#EXT-X-TARGETDURATION:") + target +
                    "\n#EXTINF:1,\nseg000.ts\n#EXTINF:1,\nseg001.ts\n";
        server.Answer("/ts/live.m3u8", live);
        test::VendorReply silent;  // and the speed floor below set far beyond the test
        silent.delayMs = 3600 * 1000;
        server.Answer("/ts/seg001.ts", silent);
        // Shared with the recording's thread, which a hang would leave running.
        auto out = std::make_shared<TempFolder>("live");
        auto stop = std::make_shared<std::atomic<bool>>(false);
        MirrorRequest request;
        request.url = server.Origin() + "/ts/live.m3u8";
        request.outputDir = out->Path().string();
        request.transfers.slowTimeMs = 3600 * 1000;
        request.stop = stop.get();
        request.onProgress = [stop](const MirrorProgress& progress) {
            if (progress.segmentsDone >= 1) *stop = true;
        };
        auto recorded = std::make_shared<std::promise<MirrorResult>>();
        std::future<MirrorResult> ended = recorded->get_future();
        std::thread([request, recorded, out, stop] {
            recorded->set_value(MirrorPlaylist(request));
        }).detach();
        ASSERT_EQ(ended.wait_for(kLiveStopWaitMost + std::chrono::seconds(60)),
                  std::future_status::ready);
        const MirrorResult result = ended.get();
        ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
        EXPECT_TRUE(result.recording->stopped);
        EXPECT_EQ(result.recording->segments, 1);
        EXPECT_NE(test::ReadFile(result.localPlaylist).find("#EXT-X-TARGETDURATION:86400\n"),
                  std::string::npos);
        TempFolder ts("live ts");
        EXPECT_EQ(test::RunFetchTemplate(result.localPlaylist, ts / "output.ts").code, 0);
    }
}

// The segment files of a recording's folder.
std::set<std::string> SegmentFiles(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("seg", 0) == 0 && name.find(".part") == std::string::npos)
            names.insert(name);
    }
    return names;
}

// A recording killed midway (SIGKILL, so nothing of it ends well) is neither emptied nor lost
// by the next recording of the address: its playlist named every segment on disk, and the next
// one continues it, its segments first, then a discontinuity and the new ones.
TEST(LivePlaylist, ARecordingKilledMidwayIsContinuedByTheNext) {
    test::LiveOrigin origin({test::LiveSegments(40, 1), 1.0});
    TempFolder out("live");
    MirrorRequest request;
    request.url = origin.Url();
    request.outputDir = out.Path().string();
    const fs::path folder = MirrorFolder(request.outputDir, request.url);
    const pid_t recorder = fork();
    ASSERT_GE(recorder, 0);
    if (recorder == 0) {
        MirrorPlaylist(request);
        _exit(0);
    }
    const bool recorded = test::WaitFor(
        [&] { return fs::exists(folder) && SegmentFiles(folder).size() >= 5; }, 60000);
    kill(recorder, SIGKILL);
    waitpid(recorder, nullptr, 0);
    ASSERT_TRUE(recorded);
    const std::set<std::string> earlier = SegmentFiles(folder);
    Result<Playlist> named = ReadPlaylist(test::ReadFile(folder / "playlist.m3u8"));
    ASSERT_TRUE(named) << named.Error();
    std::set<std::string> namedFiles;
    for (const Segment& segment : named->segments) namedFiles.insert(segment.uri);
    // Segments land in parallel: one after a segment still arriving may not be named yet.
    EXPECT_GE(namedFiles.size() + 1, earlier.size());

    std::atomic<bool> stop{false};
    request.stop = &stop;
    request.onProgress = [&](const MirrorProgress& progress) {
        if (progress.segmentsDone >= 2) stop = true;
    };
    const MirrorResult result = MirrorPlaylist(request);
    ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
    EXPECT_EQ(result.recording->continued, static_cast<int>(namedFiles.size()));
    EXPECT_GE(result.recording->segments, result.recording->continued + 2);
    const std::string text = test::ReadFile(result.localPlaylist);
    Result<Playlist> now = ReadPlaylist(text);
    ASSERT_TRUE(now) << now.Error();
    for (std::size_t i = 0; i < now->segments.size(); ++i) {
        const std::string& file = now->segments[i].uri;
        EXPECT_TRUE(fs::exists(folder / file)) << file;
        EXPECT_EQ(i < namedFiles.size(), namedFiles.count(file) == 1) << file << " at " << i;
    }
    EXPECT_NE(text.find("#EXT-X-DISCONTINUITY"), std::string::npos);
    EXPECT_FALSE(FirstMissingFile(result.localPlaylist));
    TempFolder ts("continued ts");
    EXPECT_EQ(test::RunFetchTemplate(result.localPlaylist, ts / "output.ts").code, 0);
}

// A recording is found kept only once its process is gone: while the recorder lives it holds
// its folder; once SIGKILL has ended it, the folder is found with its address and the length
// its playlist names on disk. A folder whose recording file names another address is not.
TEST(LivePlaylist, ARecordingIsFoundKeptOnceItsProcessIsGone) {
    test::LiveOrigin origin({test::LiveSegments(40, 1), 1.0});
    TempFolder out("live");
    MirrorRequest request;
    request.url = origin.Url();
    request.outputDir = out.Path().string();
    const fs::path folder = MirrorFolder(request.outputDir, request.url);
    const pid_t recorder = fork();
    ASSERT_GE(recorder, 0);
    if (recorder == 0) {
        MirrorPlaylist(request);
        _exit(0);
    }
    const bool recorded = test::WaitFor(
        [&] {
            Result<Playlist> named = ReadPlaylist(test::ReadFile(folder / "playlist.m3u8"));
            return named && named->segments.size() >= 3;
        },
        60000);
    const std::vector<KeptRecording> whileRecording = FindKeptRecordings(request.outputDir);
    kill(recorder, SIGKILL);
    waitpid(recorder, nullptr, 0);
    ASSERT_TRUE(recorded);
    EXPECT_TRUE(whileRecording.empty()) << "the recorder holds its folder";
    const std::vector<KeptRecording> kept = FindKeptRecordings(request.outputDir);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].address, request.url);
    EXPECT_EQ(kept[0].folder, folder.string());
    EXPECT_EQ(kept[0].playlist, (folder / "playlist.m3u8").string());
    Result<Playlist> named = ReadPlaylist(test::ReadFile(folder / "playlist.m3u8"));
    ASSERT_TRUE(named);
    EXPECT_EQ(kept[0].segments, static_cast<int>(named->segments.size()));
    EXPECT_NEAR(kept[0].seconds, kept[0].segments, 0.01);  // a second each

    fs::copy(folder, out / ".velmora-0123456789abcdef", fs::copy_options::recursive);
    EXPECT_EQ(FindKeptRecordings(request.outputDir).size(), 1u) << "not the folder of its address";

    // A folder another recording holds is neither offered nor recorded into a second time.
    const platform::FileLock held = LockRecording(folder.string(), request.url);
    ASSERT_TRUE(held.Held());
    EXPECT_TRUE(FindKeptRecordings(request.outputDir).empty());
    const MirrorResult second = MirrorPlaylist(request);
    EXPECT_EQ(second.outcome, MirrorOutcome::Failed);
    EXPECT_EQ(second.failure,
              "the folder " + folder.string() + " is being recorded into by another Velmora");
}

}  // namespace
}  // namespace velmora::playlist
