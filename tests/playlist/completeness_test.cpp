// The completeness checks: files a local playlist names, and what the real ffmpeg prints when
// it leaves a segment out.

#include "playlist/Completeness.h"

#include <gtest/gtest.h>

#include "ffmpeg/SegmentScanner.h"
#include "tests/playlist/PlaylistMedia.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VendorServer.h"

namespace velmora::playlist {
namespace {

namespace fs = std::filesystem;
using test::SampleHls;
using test::TempFolder;
using test::VendorReply;
using test::WriteFile;

// Each row writes its files and a playlist into a fresh folder and expects the path of the first
// file, in playlist order, that is absent. Whatever is not a matter of absent local files, such as
// network addresses or a text that is no playlist, has to give no result.
TEST(FirstMissingFile, NamesTheFirstFileThatIsNotThere) {
    // Begins a segment; the URI has to follow on the next line.
    const std::string seg = "#EXTINF:1,\n";
    struct Row {
        const char* name;
        // A name may hold folders. "a.ts/x" is there to make a.ts itself a folder, which must not
        // count as the segment.
        std::vector<std::pair<std::string, std::string>> files;  // name and content
        std::string playlist;
        std::string missing;  // relative to the folder; empty: none
    } rows[] = {
        {"every file there",
         {{"a.ts", ""}, {"b.ts", ""}},
         "#EXTM3U\n" + seg + "a.ts\n" + seg + "b.ts\n#EXT-X-ENDLIST\n",
         ""},
        {"a missing segment",
         {{"a.ts", ""}, {"c.ts", ""}},
         "#EXTM3U\n" + seg + "a.ts\n" + seg + "b.ts\n" + seg + "c.ts\n",
         "b.ts"},
        {"the first of two missing", {}, "#EXTM3U\n" + seg + "a.ts\n" + seg + "b.ts\n", "a.ts"},
        {"a missing key, before the segments it opens",
         {{"a.ts", ""}},
         "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n" + seg + "a.ts\n" + seg + "b.ts\n",
         "k.key"},
        {"a missing initialization section",
         {{"a.m4s", ""}},
         "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n" + seg + "a.m4s\n",
         "init.mp4"},
        {"segments in other folders",
         {{"sub/a.ts", ""}},
         "#EXTM3U\n" + seg + "sub/a.ts\n" + seg + "../b.ts\n",
         "../b.ts"},
        {"a file: address", {}, "#EXTM3U\n" + seg + "file:missing.ts\n", "missing.ts"},
        {"network addresses are not looked at",
         {{"k.key", ""}},
         "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n" + seg + "https://cdn/a.ts\n" + seg +
             "HTTP://cdn/b.ts\n",
         ""},
        {"a URI line after no EXTINF is no segment", {}, "#EXTM3U\nstray.ts\n", ""},
        {"a folder is no file", {{"a.ts/x", ""}}, "#EXTM3U\n" + seg + "a.ts\n", "a.ts"},
        {"master: a missing variant playlist",
         {{"v1.m3u8", "#EXTM3U\n" + seg + "a.ts\n"}, {"a.ts", ""}},
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv1.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=2\n"
         "v2.m3u8\n",
         "v2.m3u8"},
        {"master: a segment missing in a rendition",
         {{"v.m3u8", "#EXTM3U\n" + seg + "a.ts\n"},
          {"a.ts", ""},
          {"audio/a.m3u8", "#EXTM3U\n" + seg + "s0.aac\n" + seg + "s1.aac\n"},
          {"audio/s0.aac", ""}},
         "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"audio/a.m3u8\"\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\nv.m3u8\n",
         "audio/s1.aac"},
        {"not a playlist: ffmpeg judges it", {}, "hello\na.ts\n", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A folder for each row, so that no file of an earlier row can hide a missing one.
        TempFolder top("check");
        // The playlist lies one level down, so that "../b.ts" still points into this row's own
        // temporary folder.
        fs::path dir = top.Path() / "list";
        fs::create_directories(dir);
        for (const auto& [name, content] : row.files) {
            fs::create_directories((dir / name).parent_path());
            WriteFile(dir / name, content);
        }
        WriteFile(dir / "list.m3u8", row.playlist);
        auto missing = FirstMissingFile((dir / "list.m3u8").string());
        if (row.missing.empty()) {
            EXPECT_EQ(missing, std::nullopt);
        } else {
            // The result is expected as a normalized path: for "../b.ts" the ".." is resolved, so
            // "list/../b.ts" is compared as plain "b.ts" under the top folder.
            EXPECT_EQ(missing, (dir / row.missing).lexically_normal().string());
        }
    }

    // Two cases that do not fit the table, because the expected path does not derive from the
    // playlist's folder or because there is no playlist.
    TempFolder dir("check");
    // The folder "abs" is not made, so the path is absent as a whole, and it must come back as it
    // was written.
    const std::string absent = (dir.Path() / "abs" / "seg.ts").string();
    WriteFile(dir / "list.m3u8", "#EXTM3U\n" + seg + absent + "\n");
    EXPECT_EQ(FirstMissingFile(dir / "list.m3u8"), absent) << "an absolute path";
    EXPECT_EQ(FirstMissingFile(dir / "none.m3u8"), std::nullopt) << "ffmpeg reports that itself";
}

// Sample console output, with the message expected from it: the bare text, without the "[hls @
// ...]" prefix and the line end. Only the first failure counts, even when several follow.
TEST(FirstSegmentFailure, ReadsFFmpegLines) {
    struct Row {
        const char* name;
        std::string output;
        std::optional<std::string> message;
        // Each is -1 when the message does not name it, as with a key file.
        int segment, playlist;
    } rows[] = {
        {"nothing left out", "Input #0, hls, from 'x.m3u8':\nframe=  75 fps=0.0\n", std::nullopt,
         -1, -1},
        {"after a progress line",
         "frame=    1 fps=0.0 q=-1.0 size=0kB\r[hls @ 0x55a4] Failed to open segment 7 of "
         "playlist 2\n",
         "Failed to open segment 7 of playlist 2", 7, 2},
        {"the first of several",
         "[hls @ 0x1] Failed to open segment 12 of playlist 0\r\n[hls @ 0x1] Failed to open "
         "segment 13 of playlist 0\r\n",
         "Failed to open segment 12 of playlist 0", 12, 0},
        {"a segment given up after retries",
         "[hls @ 0x1] Segment 3 of playlist 1 failed too many times, skipping\n",
         "Segment 3 of playlist 1 failed too many times, skipping", 3, 1},
        {"a key", "Unable to open key file https://keys/k.key\n",
         "Unable to open key file https://keys/k.key", -1, -1},
        {"expired segments of a live playlist",
         "skipping 4 segments ahead, expired from playlists\n",
         "skipping 4 segments ahead, expired from playlists", -1, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto failure = FirstSegmentFailure(row.output);
        // Stops the test on a mismatch, since the checks below look into both optionals.
        ASSERT_EQ(failure.has_value(), row.message.has_value());
        if (!failure) continue;
        EXPECT_EQ(failure->message, *row.message);
        EXPECT_EQ(failure->segment, row.segment);
        EXPECT_EQ(failure->playlist, row.playlist);
    }
}

// The scanner must give the same answer however the output is cut up, since a pipe delivers it in
// arbitrary pieces. The rows also pin its limit on line length: an overlong line is dropped
// without harm to the next one, but a report 20000 characters into its own line is not found.
TEST(SegmentFailureScanner, ReadsOutputInPiecesOfAnySize) {
    // As ffmpeg prints it; the scanner has to return it without the prefix, as in `message`.
    const std::string report = "[hls @ 0x1] Failed to open segment 5 of playlist 0";
    const std::string message = "Failed to open segment 5 of playlist 0";
    struct Row {
        const char* name;
        std::string output;
        std::optional<std::string> message;
    } rows[] = {
        {"after progress lines", "frame=1\rframe=2\r" + report + "\r\n", message},
        {"a last line without line end", "frame=1\n" + report, message},
        {"after a line longer than the limit", std::string(100000, 'x') + "\r" + report, message},
        {"beyond the limit of its own line", std::string(20000, 'x') + report + "\n", std::nullopt},
        {"nothing left out", "frame=1\rframe=2\r\nend\n", std::nullopt},
    };
    for (const auto& row : rows) {
        // Pieces of 1 byte split every word and every "\r\n"; 7 and 4096 do not divide evenly into
        // the lines; the last size hands over everything at once. No row has empty output, so the
        // step is never 0.
        for (std::size_t size :
             {std::size_t{1}, std::size_t{7}, std::size_t{4096}, row.output.size()}) {
            SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(size));
            SegmentFailureScanner scanner;
            // substr() shortens the last piece to what is left.
            for (std::size_t at = 0; at < row.output.size(); at += size)
                scanner.Feed(std::string_view(row.output).substr(at, size));
            // Reading ends here, so a last line without a line end can still count.
            auto failure = scanner.Finish();
            ASSERT_EQ(failure.has_value(), row.message.has_value());
            if (failure) {
                EXPECT_EQ(failure->message, *row.message);
            }
        }
    }
}

// A copy of one of the sample playlists' folders without `remove`.
fs::path CopyWithout(const TempFolder& dir, const std::string& folder, const std::string& remove) {
    // The sample folder is shared by the whole test program, so a file is taken out of a copy and
    // not out of the original. fs::copy() fails on files that exist already, so each folder can be
    // copied just once into the same `dir`.
    fs::copy(SampleHls().root / folder, dir.Path() / folder, fs::copy_options::recursive);
    fs::remove(dir.Path() / folder / remove);
    return dir.Path() / folder / "index.m3u8";
}

// Checks that the messages the scanner knows are those the installed ffmpeg prints, with real
// failures made in local copies and on a test server.
TEST(FirstSegmentFailure, ReadsTheRealFFmpeg) {
    TempFolder dir("ffmpeg");
    test::VendorServer server(SampleHls().root, "plain");
    VendorReply notFound;
    notFound.status = 404;
    // Answers are set before the rows run; all other paths are served from the sample folder as
    // they are.
    server.Answer("/ts/seg004.ts", notFound);
    VendorReply cut;
    // The 3000 turns up again in the expected message, so the segment has to be longer than that.
    cut.cutAfter = 3000;
    server.Answer("/fmp4/seg002.m4s", cut);
    struct Row {
        const char* name;
        std::string input;
        // Just the beginning is compared, because what follows can differ from run to run, such as
        // the path of a temporary folder.
        std::optional<std::string> message;  // its beginning
        // Numbering starts at 0 in these playlists, so seg002.ts is segment 2. Both are -1 where
        // ffmpeg's message gives no number, and an initialization section has a playlist but no
        // segment.
        int segment, playlist;
    } rows[] = {
        {"a whole local playlist", (SampleHls().root / "ts/index.m3u8").string(), std::nullopt, -1,
         -1},
        {"a local playlist without a segment", CopyWithout(dir, "ts", "seg002.ts").string(),
         "Failed to open segment 2 of playlist 0", 2, 0},
        {"a remote playlist whose segment answers 404", server.Origin() + "/ts/index.m3u8",
         "Failed to open segment 4 of playlist 0", 4, 0},
        {"a remote segment cut short", server.Origin() + "/fmp4/index.m3u8",
         "Stream ends prematurely at 3000, should be ", -1, -1},
        {"a local playlist without its key", CopyWithout(dir, "aes", "enc.key").string(),
         "Unable to open key file ", -1, -1},
        {"a local playlist without its initialization section",
         CopyWithout(dir, "fmp4", "init.mp4").string(),
         "Failed to open an initialization section in playlist 0", -1, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one output file, which each run overwrites.
        test::FFmpegRun run = test::RunFetchTemplate(row.input, dir / "output.ts");
        auto failure = FirstSegmentFailure(run.output);
        ASSERT_EQ(failure.has_value(), row.message.has_value()) << run.output;
        if (!failure) {
            // The exit code is checked just where nothing was left out; in the other rows it is
            // the message that counts.
            EXPECT_EQ(run.code, 0) << run.output;
            continue;
        }
        // rfind() with position 0 looks at the start alone, so this asks whether the message
        // begins with the expected text.
        EXPECT_EQ(failure->message.rfind(*row.message, 0), 0u) << failure->message;
        EXPECT_EQ(failure->segment, row.segment);
        EXPECT_EQ(failure->playlist, row.playlist);
    }
}

}  // namespace
}  // namespace velmora::playlist
