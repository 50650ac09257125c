// The mirror against the loopback test server (HTTPS with a CA made at test time, or plain
// HTTP), on media made by the real ffmpeg, with the fetch template run on the local playlist.

#include "playlist/Mirror.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "ffmpeg/SegmentScanner.h"
#include "platform/process.h"
#include "playlist/Completeness.h"
#include "playlist/LiveRecording.h"
#include "tests/playlist/PlaylistMedia.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VendorServer.h"

namespace velmora::playlist {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::Repeated;
using test::SampleHls;
using test::TempFolder;
using test::VendorReply;
using test::VendorServer;

VendorReply Status(int status, int times = -1, const std::string& body = "error") {
    VendorReply reply;
    reply.status = status;
    reply.body = body;
    reply.times = times;
    return reply;
}

VendorReply Body(const std::string& text) {
    VendorReply reply;
    reply.body = text;
    return reply;
}

VendorReply Redirect(const std::string& location) {
    VendorReply reply;
    reply.location = location;
    return reply;
}

// The one file of the mirror whose name begins with `prefix`; empty when there is none.
fs::path MirroredFile(const fs::path& mirror, const std::string& prefix) {
    for (const auto& entry : fs::directory_iterator(mirror)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) return entry.path();
    }
    return {};
}

// Names of the mirror's files.
std::set<std::string> FilesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// "codec_type,width,height" of each stream, one a line.
std::string Streams(const fs::path& file) {
    TempFolder out("probe");
    platform::RunChild({{"ffprobe", "-v", "error", "-show_entries",
                         "stream=codec_type,width,height", "-of", "csv=p=0", file.string()},
                        {},
                        out / "streams.txt",
                        60000});
    return ReadFile(out / "streams.txt");
}

class Mirror : public ::testing::Test {
protected:
    Mirror() : server_(SampleHls().root) {}

    std::string Url(const std::string& path) const { return server_.Origin() + path; }

    MirrorRequest Request(const std::string& path) const {
        MirrorRequest request;
        request.url = Url(path);
        request.outputDir = out_.Path().string();
        request.transfers.caFile = server_.CaFile();
        return request;
    }

    fs::path Folder(const std::string& path) const {
        return MirrorFolder(out_.Path().string(), Url(path));
    }

    std::string Original(const std::string& path) const {
        return ReadFile(SampleHls().root / path.substr(1));
    }

    VendorServer server_;
    TempFolder out_{"out"};
};

TEST_F(Mirror, GivesTheTsOfTheFetchTemplateOnTheAddress) {
    struct Row {
        const char* name;
        std::string path;
        std::string file;  // the file the segments come from, for byte ranges
    } rows[] = {
        {"TS segments", "/ts/index.m3u8", ""},
        {"fMP4 segments with EXT-X-MAP", "/fmp4/index.m3u8", ""},
        {"AES-128 segments", "/aes/index.m3u8", ""},
        {"packed audio (ADTS)", "/aac/index.m3u8", ""},
        {"byte ranges of one file", "/range/index.m3u8", "/range/all.ts"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::size_t before = server_.Requests().size();
        MirrorResult result = MirrorPlaylist(Request(row.path));
        ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
        EXPECT_TRUE(result.ok());
        EXPECT_EQ(result.failure, "");
        EXPECT_EQ(result.localPlaylist, LocalPlaylistPath(out_.Path().string(), Url(row.path)));
        EXPECT_EQ(FirstMissingFile(result.localPlaylist), std::nullopt);

        // Every resource once, the ranges as Range requests.
        auto requests = server_.Requests();
        std::multiset<std::string> fetched;
        for (std::size_t i = before; i < requests.size(); ++i) {
            fetched.insert(requests[i].path + " " + requests[i].range);
            if (requests[i].path == row.file) {
                EXPECT_NE(requests[i].range, "");
            }
        }
        EXPECT_EQ(std::set<std::string>(fetched.begin(), fetched.end()).size(), fetched.size());
        if (!row.file.empty()) {
            EXPECT_EQ(server_.CountOf(row.file), SampleHls().segments);
        }

        test::FFmpegRun local = test::RunFetchTemplate(result.localPlaylist, out_ / "output.ts");
        test::FFmpegRun direct = test::RunFetchTemplate(Url(row.path), out_ / "direct.ts");
        ASSERT_EQ(local.code, 0) << local.output;
        ASSERT_EQ(direct.code, 0) << direct.output;
        EXPECT_EQ(FirstSegmentFailure(local.output), std::nullopt) << local.output;
        EXPECT_EQ(FirstSegmentFailure(direct.output), std::nullopt) << direct.output;
        std::string ts = ReadFile(out_ / "output.ts");
        EXPECT_GT(ts.size(), 10000u);
        EXPECT_TRUE(ts == ReadFile(out_ / "direct.ts")) << "output.ts differs";
        EXPECT_NEAR(test::MediaDuration(out_ / "output.ts"), SampleHls().seconds, 0.2);
    }
}

TEST_F(Mirror, RetriesWhatMayWorkLaterAndNothingElse) {
    VendorReply cut, stall, page = Body("<!DOCTYPE html>\n<html><body>Please log in</body></html>");
    cut.cutAfter = 1000;
    stall.stallAfter = 1000;
    page.contentType = "text/html";
    auto first = [](VendorReply reply, int times) {
        reply.times = times;
        return reply;
    };
    VendorReply gzip, closed;
    gzip.contentEncoding = "gzip";
    closed.closeDelimited = true;
    VendorReply halved = closed;
    // Half the segment, and not at a packet's end, where a cut TS cannot be told from a whole one.
    const long long half =
        static_cast<long long>(Original("/ts/seg002.ts").size() / 2 / 188 * 188 + 94);
    halved.cutAfter = half;
    // An fMP4 segment whose second box runs past the end.
    const std::string boxes = std::string("\0\0\0\x10moof", 8) + std::string(8, '\0') +
                              std::string("\0\0\x01\0mdat", 8) + "0123456789";
    struct Row {
        const char* name;
        VendorReply reply;
        bool complete;
        int requests;  // of the segment
        std::string failure =
            "";  // what is said after "Segment 3 of N (URL): "; empty: not checked
        std::string folder = "/ts/";
        // The speed floor's window: two seconds for a stall or a drip, which it must see, so
        // that the row is quick; elsewhere the default, so that a loaded machine's pauses are
        // not taken for one.
        int slowSeconds = 15;
    } rows[] = {
        {"500 twice", Status(500, 2), true, 3},
        {"503 every time", Status(503), false, 4},
        {"429 twice", Status(429, 2), true, 3},
        {"408 once", Status(408, 1), true, 2},
        {"404", Status(404), false, 1},
        {"404 without a body", Status(404, -1, ""), false, 1},
        {"403 once", Status(403, 1), false, 1},
        {"410", Status(410), false, 1},
        {"cut mid-body twice", first(cut, 2), true, 3},
        {"cut mid-body every time", cut, false, 4},
        {"stalls once", first(stall, 1), true, 2, "", "/ts/", 2},
        {"drips a byte a second", Repeated("G", -1, 1), false, 4,
         "slower than 1024 bytes a second for 2 s (4 tries)", "/ts/", 2},
        {"a web page once", first(page, 1), true, 2},
        {"a web page every time", page, false, 4,
         "the server sent a web page, not media (4 tries)"},
        {"an empty 200", Body(""), false, 4, "an empty answer, not media (4 tries)"},
        {"a gzip-encoded body", gzip, false, 1, "the server sent an encoded answer (gzip)"},
        {"a close-delimited body", closed, true, 1},
        {"a close-delimited body cut in half", halved, false, 4,
         "not MPEG-TS (" + std::to_string(half) +
             " bytes, not a whole number of 188-byte packets) (4 tries)"},
        {"an fMP4 segment that is no box structure", Body(boxes), false, 4,
         "not an MP4 box structure (the box at 16 runs past the end) (4 tries)", "/fmp4/"},
        {"an AES-128 segment of 1000 bytes", Body(std::string(1000, 'x')), false, 4,
         "not AES-128 data (1000 bytes, not a multiple of 16) (4 tries)", "/aes/"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string extension = row.folder == "/fmp4/" ? ".m4s" : ".ts";
        const std::string segment = row.folder + "seg002" + extension;
        VendorServer server(SampleHls().root, "plain");
        server.Answer(segment, row.reply);
        TempFolder out("out");
        MirrorRequest request = Request(row.folder + "index.m3u8");
        request.url = server.Origin() + row.folder + "index.m3u8";
        request.transfers.slowTimeMs = row.slowSeconds * 1000;
        request.outputDir = out.Path().string();
        auto started = std::chrono::steady_clock::now();
        MirrorResult result = MirrorPlaylist(request);
        // Nothing holds the download longer than its tries' windows and pauses (0.5, 1 and 2 s),
        // twice over for a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - started,
                  2 * (row.requests * std::chrono::seconds(row.slowSeconds) +
                       std::chrono::milliseconds(3500)));
        EXPECT_EQ(server.CountOf(segment), row.requests);
        for (int i : {0, 1, 3, 4, 5})
            EXPECT_EQ(server.CountOf(row.folder + "seg00" + std::to_string(i) + extension), 1);
        for (const auto& recorded : server.Requests())
            EXPECT_EQ(recorded.acceptEncoding, "identity");
        fs::path folder = MirrorFolder(out.Path().string(), request.url);
        fs::path copy = MirroredFile(folder, "seg00002-");
        if (row.complete) {
            ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
            EXPECT_TRUE(ReadFile(copy) == Original(segment));
        } else {
            ASSERT_EQ(result.outcome, MirrorOutcome::Failed);
            EXPECT_EQ(result.failedSegment, 2);
            EXPECT_EQ(result.failedUri, server.Origin() + segment);
            const std::string line = "Segment 3 of 6 (" + server.Origin() + segment + "): ";
            EXPECT_EQ(result.failure.find(line), 0u) << result.failure;
            if (!row.failure.empty()) {
                EXPECT_EQ(result.failure, line + row.failure);
            }
            EXPECT_EQ(copy, fs::path()) << "no half file is left";
            // The five other segments, the playlist, and the initialization section or key.
            EXPECT_EQ(FilesIn(folder).size(), row.folder == "/ts/" ? 6u : 7u);
        }
    }
}

TEST_F(Mirror, AFailedSegmentKeepsTheMirrorAndASecondRunFetchesOnlyWhatIsMissing) {
    server_.Answer("/ts/seg003.ts", Status(404));
    MirrorResult result = MirrorPlaylist(Request("/ts/index.m3u8"));
    ASSERT_EQ(result.outcome, MirrorOutcome::Failed);
    EXPECT_EQ(result.failedSegment, 3);
    EXPECT_EQ(result.failedUri, Url("/ts/seg003.ts"));
    EXPECT_EQ(result.failure, "Segment 4 of 6 (" + Url("/ts/seg003.ts") + "): HTTP 404 Not Found");

    // The local playlist names the missing segment; ffmpeg makes a partial TS of the others and
    // says which one it left out.
    ASSERT_EQ(result.localPlaylist, LocalPlaylistPath(out_.Path().string(), Url("/ts/index.m3u8")));
    auto missing = FirstMissingFile(result.localPlaylist);
    ASSERT_TRUE(missing);
    EXPECT_EQ(fs::path(*missing).parent_path(), Folder("/ts/index.m3u8"));
    EXPECT_EQ(fs::path(*missing).filename().string().rfind("seg00003-", 0), 0u) << *missing;
    test::FFmpegRun partial = test::RunFetchTemplate(result.localPlaylist, out_ / "output.ts");
    EXPECT_EQ(partial.code, 0);
    auto skipped = FirstSegmentFailure(partial.output);
    ASSERT_TRUE(skipped) << partial.output;
    EXPECT_EQ(skipped->segment, 3);
    const auto partialSize = fs::file_size(out_ / "output.ts");

    // Once the server has it, the next run fetches that segment alone.
    server_.Answer("/ts/seg003.ts", {});
    result = MirrorPlaylist(Request("/ts/index.m3u8"));
    ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
    EXPECT_EQ(server_.CountOf("/ts/index.m3u8"), 2);
    EXPECT_EQ(server_.CountOf("/ts/seg003.ts"), 2);
    for (int i : {0, 1, 2, 4, 5})
        EXPECT_EQ(server_.CountOf("/ts/seg00" + std::to_string(i) + ".ts"), 1);
    test::FFmpegRun whole = test::RunFetchTemplate(result.localPlaylist, out_ / "output.ts");
    test::FFmpegRun direct = test::RunFetchTemplate(Url("/ts/index.m3u8"), out_ / "direct.ts");
    EXPECT_EQ(FirstSegmentFailure(whole.output), std::nullopt);
    EXPECT_TRUE(ReadFile(out_ / "output.ts") == ReadFile(out_ / "direct.ts"));
    EXPECT_LT(partialSize, fs::file_size(out_ / "output.ts") * 9 / 10);

    EXPECT_TRUE(DeleteMirror(out_.Path().string(), Url("/ts/index.m3u8")).Ok());
    EXPECT_FALSE(fs::exists(Folder("/ts/index.m3u8")));
    EXPECT_TRUE(DeleteMirror(out_.Path().string(), Url("/ts/index.m3u8")).Ok()) << "already gone";
}

TEST_F(Mirror, HalfFilesOfAnEarlierRunAreDiscardedAndCompleteOnesKept) {
    MirrorResult result = MirrorPlaylist(Request("/ts/index.m3u8"));
    ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
    fs::path folder = Folder("/ts/index.m3u8");
    fs::path half = MirroredFile(folder, "seg00001-");
    fs::rename(half, half.string() + ".part");
    test::WriteFile(folder / "stray.ts", "left over");
    result = MirrorPlaylist(Request("/ts/index.m3u8"));
    ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
    EXPECT_EQ(server_.CountOf("/ts/seg001.ts"), 2);
    EXPECT_EQ(server_.CountOf("/ts/seg002.ts"), 1);
    EXPECT_TRUE(ReadFile(half) == Original("/ts/seg001.ts"));
    EXPECT_FALSE(fs::exists(half.string() + ".part"));
    EXPECT_FALSE(fs::exists(folder / "stray.ts"));
}

// The request headers go with every request of a master's playlists, keys and segments, and are
// written nowhere in the mirror folder.
TEST_F(Mirror, SendsTheRequestHeadersAndWritesThemNowhere) {
    VendorReply gate;
    gate.require = {{"Cookie", "session=c00k1e"}, {"X-Token", "t0ken"}};
    server_.Answer("*", gate);
    TempFolder cookies("cookies");
    test::WriteFile(cookies / "cookies.txt", "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tc00k1e\n");
    RequestOptions options;
    options.cookieFile = cookies / "cookies.txt";
    options.headers = {"X-Token: t0ken"};
    options.referer = "https://r3ferer.example/";
    MirrorRequest request = Request("/master.m3u8");
    Result<RequestHeaders> headers = RequestHeaders::Make(options, request.url);
    ASSERT_TRUE(headers) << headers.Error();
    request.transfers.headers = *headers;
    MirrorResult result = MirrorPlaylist(request);
    ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
    for (const auto& recorded : server_.Requests())
        EXPECT_EQ(recorded.headers.at("referer"), "https://r3ferer.example/") << recorded.path;
    for (const auto& entry : fs::recursive_directory_iterator(Folder("/master.m3u8"))) {
        const std::string text = ReadFile(entry.path());
        for (const char* secret : {"c00k1e", "t0ken", "r3ferer"})
            EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
    }
}

TEST_F(Mirror, RefusesAddressesThatAreNeitherHttpNorHttps) {
    const std::string end = "#EXTINF:1,\nseg000.ts\n#EXT-X-ENDLIST\n";
    const std::string neither = "the playlist names an address that is neither http nor https: ";
    struct Row {
        const char* name;
        std::string playlist;
        std::string failure;
    } rows[] = {
        {"a file segment", "#EXTM3U\n#EXTINF:1,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n",
         neither + "file:///etc/passwd"},
        {"a data key", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"data:;base64,AAAA\"\n" + end,
         neither + "data:;base64,AAAA"},
        {"an ftp initialization section",
         "#EXTM3U\n#EXT-X-MAP:URI=\"ftp://127.0.0.1/init.mp4\"\n" + end,
         neither + "ftp://127.0.0.1/init.mp4"},
        {"a Windows path", "#EXTM3U\n#EXTINF:1,\nC:\\video\\seg.ts\n#EXT-X-ENDLIST\n",
         neither + "C:\\video\\seg.ts"},
        {"a file variant", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nfile:///tmp/v.m3u8\n",
         neither + "file:///tmp/v.m3u8"},
        {"a file rendition of another variant",
         "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"x\",URI=\"file:///a.m3u8\"\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=1\nindex.m3u8\n",
         neither + "file:///a.m3u8"},
        // ffmpeg would end the line at the NUL and read the rest as a line of its own; and a
        // playlist left to ffmpeg on its address may name local files as file: addresses.
        {"a NUL inside a segment line",
         std::string("#EXTM3U\n#EXTINF:1,\nseg000.ts\0file:///etc/passwd\n#EXT-X-ENDLIST\n", 63),
         "the playlist " + Url("/ts/evil.m3u8") +
             " cannot be read: the playlist holds a control character on line 3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server_.Answer("/ts/evil.m3u8", Body(row.playlist));
        std::size_t before = server_.Requests().size();
        MirrorResult result = MirrorPlaylist(Request("/ts/evil.m3u8"));
        EXPECT_EQ(result.outcome, MirrorOutcome::Failed);
        EXPECT_EQ(result.failure, row.failure);
        EXPECT_EQ(result.localPlaylist, "");
        EXPECT_EQ(server_.Requests().size(), before + 1) << "only the playlist was fetched";
    }

    // A redirect to another scheme is not followed either.
    server_.Answer("/ts/seg001.ts", Redirect("file:///etc/passwd"));
    MirrorResult result = MirrorPlaylist(Request("/ts/index.m3u8"));
    EXPECT_EQ(result.outcome, MirrorOutcome::Failed);
    EXPECT_EQ(result.failedSegment, 1);
    EXPECT_NE(result.failure.find("refused: only http and https are followed"), std::string::npos)
        << result.failure;
    EXPECT_EQ(server_.CountOf("/ts/seg001.ts"), 1);

    result = MirrorPlaylist([&] {
        MirrorRequest request = Request("");
        request.url = "file://" + (SampleHls().root / "ts/index.m3u8").string();
        return request;
    }());
    EXPECT_EQ(result.outcome, MirrorOutcome::Failed);
    EXPECT_EQ(result.failure.rfind("only http and https addresses are downloaded", 0), 0u);
}

// Sees whether anyone opens or reads the files it watches (inotify).
class OpenWatch {
public:
    explicit OpenWatch(const std::vector<fs::path>& files)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const auto& file : files)
            EXPECT_GE(inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_ACCESS), 0) << file;
    }
    ~OpenWatch() { close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // Whether one was opened since the last call.
    bool Opened() const {
        char events[4096];
        bool opened = false;
        while (read(fd_, events, sizeof events) > 0) opened = true;
        return opened;
    }

private:
    int fd_;
};

TEST_F(Mirror, NeverLetsAPlaylistNameALocalFile) {
    // A real segment and a real key outside the mirror, in reach of a local playlist.
    TempFolder own("private");
    const fs::path segment = own / "private.ts", key = own / "private.key";
    test::WriteFile(segment, Original("/ts/seg003.ts"));
    test::WriteFile(key, ReadFile(SampleHls().root / "aes/enc.key"));
    OpenWatch watch({segment, key});
    // ffmpeg takes a text for a playlist by #EXTM3U and one of a few tags, this one among them.
    const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    const std::string direct = head + "#EXTINF:1.0,\n" + segment.string() + "\n#EXT-X-ENDLIST\n";
    test::WriteFile(out_ / "direct.m3u8", direct);
    test::RunFetchTemplate(out_ / "direct.m3u8", out_ / "direct.ts");
    ASSERT_TRUE(watch.Opened()) << "the watch sees ffmpeg open a file that a playlist names";

    const std::string uriKey = "#EXT-X-KEY:METHOD=AES-128,URI=\"" + key.string() + "\"\n";
    struct Row {
        const char* name;
        std::string playlist;  // served in /ts/ or /aes/
        MirrorOutcome outcome;
        std::string asked;  // a local path the server is asked for as an address of its own
    } rows[] = {
        {"a lone CR before a segment line",
         head + "#EXTINF:1.0,\r" + segment.string() +
             "\nseg000.ts\n#EXTINF:1.0,\nseg001.ts\n"
             "#EXT-X-ENDLIST\n",
         MirrorOutcome::Failed, segment.string()},
        {"a lone CR before a key line",
         head + "#EXT-X-PROGRAM-DATE-TIME:2024-01-01T00:00:00Z\r" + uriKey +
             "#EXTINF:1.0,\nseg000.ts\n#EXT-X-ENDLIST\n",
         MirrorOutcome::Failed, key.string()},
        {"a key URI behind a blank",
         head + "#EXT-X-KEY:METHOD=AES-128,URI=\"../aes/enc.key\",IV=0x00 URI=" + key.string() +
             "\n#EXTINF:1.0,\n../aes/seg000.ts\n#EXT-X-ENDLIST\n",
         MirrorOutcome::Complete, ""},
        {"a rendition in a media playlist",
         head + "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"" + segment.string() +
             "\"\n#EXTINF:1.0,\nseg000.ts\n#EXT-X-ENDLIST\n",
         MirrorOutcome::Complete, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server_.Answer("/ts/hostile.m3u8", Body(row.playlist));
        MirrorResult result = MirrorPlaylist(Request("/ts/hostile.m3u8"));
        EXPECT_EQ(result.outcome, row.outcome) << result.failure;
        if (!row.asked.empty()) {
            EXPECT_EQ(server_.CountOf(row.asked), 1) << "fetched as an address of the server";
            EXPECT_EQ(result.failedUri, Url(row.asked));
        }
        ASSERT_NE(result.localPlaylist, "");
        EXPECT_EQ(ReadFile(result.localPlaylist).find(own.Path().string()), std::string::npos);
        // The converter runs ffmpeg on the local playlist whatever the outcome.
        test::RunFetchTemplate(result.localPlaylist, out_ / "output.ts");
        EXPECT_FALSE(watch.Opened()) << ReadFile(result.localPlaylist);
        EXPECT_TRUE(DeleteMirror(out_.Path().string(), Url("/ts/hostile.m3u8")).Ok());
    }
}

TEST_F(Mirror, ResolvesRelativeAddressesAgainstTheAddressAfterRedirects) {
    // HTTPS on one server moves the playlist to plain HTTP on another; its relative segment
    // addresses belong to the second one. Query strings stay on the addresses.
    VendorServer other(SampleHls().root, "plain");
    server_.Answer("/old/index.m3u8", Redirect(other.Origin() + "/moved/list.m3u8?sig=1"));
    other.Answer("/moved/list.m3u8", Redirect("/ts/tokens.m3u8?sig=2"));
    std::string tokens = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    for (int i = 0; i < 6; ++i)
        tokens +=
            "#EXTINF:1.0,\nseg00" + std::to_string(i) + ".ts?token=t" + std::to_string(i) + "\n";
    other.Answer("/ts/tokens.m3u8", Body(tokens + "#EXT-X-ENDLIST\n"));

    MirrorResult result = MirrorPlaylist(Request("/old/index.m3u8"));
    ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
    EXPECT_EQ(server_.Requests().size(), 1u);
    for (int i = 0; i < 6; ++i) {
        std::string path = "/ts/seg00" + std::to_string(i) + ".ts";
        ASSERT_EQ(other.CountOf(path), 1) << path;
        for (const auto& request : other.Requests()) {
            if (request.path == path) {
                EXPECT_EQ(request.query, "token=t" + std::to_string(i));
            }
        }
        EXPECT_TRUE(ReadFile(MirroredFile(Folder("/old/index.m3u8"),
                                          "seg0000" + std::to_string(i) + "-")) == Original(path));
    }
}

TEST_F(Mirror, MasterPlaylistTakesTheBestVariantAndItsDefaultAudio) {
    MirrorResult result = MirrorPlaylist(Request("/master.m3u8"));
    ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
    std::set<std::string> folders;
    for (const auto& request : server_.Requests())
        folders.insert(request.path.substr(0, request.path.rfind('/') + 1));
    EXPECT_EQ(folders, (std::set<std::string>{"/", "/high/", "/audio/"}));

    fs::path folder = Folder("/master.m3u8");
    EXPECT_EQ(FilesIn(folder).count("video.m3u8"), 1u);
    EXPECT_EQ(FilesIn(folder).count("audio.m3u8"), 1u);
    EXPECT_EQ(ReadFile(result.localPlaylist),
              "#EXTM3U\n"
              "#EXT-X-INDEPENDENT-SEGMENTS\n"
              "#EXT-X-MEDIA:URI=\"audio.m3u8\",TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Main, English\","
              "DEFAULT=YES,AUTOSELECT=YES\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=320x240,"
              "CODECS=\"avc1.64000d,mp4a.40.2\",AUDIO=\"aud\"\n"
              "video.m3u8\n");
    EXPECT_EQ(FirstMissingFile(result.localPlaylist), std::nullopt);

    test::FFmpegRun run = test::RunFetchTemplate(result.localPlaylist, out_ / "output.ts");
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(FirstSegmentFailure(run.output), std::nullopt) << run.output;
    std::string streams = Streams(out_ / "output.ts");
    EXPECT_NE(streams.find("video,320,240"), std::string::npos) << streams;
    EXPECT_NE(streams.find("audio"), std::string::npos) << streams;
    EXPECT_NEAR(test::MediaDuration(out_ / "output.ts"), SampleHls().seconds, 0.2);
}

// Subtitle renditions are fetched as the rest is, with the same headers and the same rules of a
// whole download, and each is merged into one WebVTT file on the video's timeline, which
// begins at the lowest timestamp of the first video and audio segments (1.4 s here); the local
// master that ffmpeg reads does not name them.
TEST_F(Mirror, SubtitlesAreFetchedAsTheRestIsAndMergedIntoOneFileEach) {
    VendorReply gate;
    gate.require = {{"X-Token", "t0ken"}};
    RequestOptions options;
    options.headers = {"X-Token: t0ken"};
    const std::string segment = "/subs-en/seg1.vtt";
    struct Row {
        const char* name;
        std::optional<VendorReply> reply;
        std::string failure;
    } rows[] = {
        {"whole", std::nullopt, ""},
        {"a segment that cannot be had", Status(404),
         "Subs segment 2 of 3 (" + Url(segment) + "): HTTP 404 Not Found"},
        {"a segment that is no WebVTT", Body("<!DOCTYPE html><p>Please log in"),
         "Subtitles English CC (" + Url("/subs-en/index.m3u8") +
             "): subtitle segment 2: it is not WebVTT"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(Folder("/tracks.m3u8"));
        server_.Answer("*", gate);
        if (row.reply) server_.Answer(segment, *row.reply);
        MirrorRequest request = Request("/tracks.m3u8");
        request.transfers.headers = *RequestHeaders::Make(options, request.url);
        request.tracks = {"best", "default", "all"};
        MirrorResult result = MirrorPlaylist(request);
        ASSERT_EQ(result.subtitles.size(), 2u);
        EXPECT_EQ(result.subtitles[0].name, "English CC");
        EXPECT_EQ(result.subtitles[1].language, "fr");
        EXPECT_TRUE(result.subtitlesLeftOut.empty());
        if (!row.failure.empty()) {
            EXPECT_EQ(result.outcome, MirrorOutcome::Failed);
            EXPECT_EQ(result.failure, row.failure);
            EXPECT_FALSE(fs::exists(result.subtitles[0].file)) << "nothing merged of a part";
            continue;
        }
        ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
        EXPECT_EQ(ReadFile(result.subtitles[0].file),
                  "WEBVTT\n\n00:00:00.500 --> 00:00:01.500\nFirst line\n\n"
                  "00:00:01.800 --> 00:00:02.600\nAcross the boundary\n\n"
                  "00:00:03.000 --> 00:00:03.500 align:start\nSecond\n\n"
                  "00:00:04.300 --> 00:00:05.200\nThird\n");
        EXPECT_EQ(ReadFile(result.localPlaylist).find("TYPE=SUBTITLES"), std::string::npos);
    }
}

TEST_F(Mirror, LiveOrUnreadablePlaylistsAreLeftToFFmpeg) {
    // A live playlist the mirror does not record: segments encrypted otherwise than with
    // AES-128 (live_test.cpp has those it records).
    std::string live = Original("/aes/index.m3u8");
    live.erase(live.find("#EXT-X-ENDLIST"));
    live.replace(live.find("METHOD=AES-128"), 14, "METHOD=SAMPLE-AES");
    struct Row {
        const char* name;
        std::string path;
        std::optional<std::string> body;
        std::string failure;
    } rows[] = {
        {"a live playlist", "/ts/live.m3u8", live, "is live (it has no EXT-X-ENDLIST)"},
        {"a master playlist of a live variant", "/ts/master.m3u8",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlive.m3u8\n",
         "is live (it has no EXT-X-ENDLIST)"},
        {"a video file", "/source.mp4", std::nullopt, "is not an HLS playlist"},
        {"a playlist it cannot read", "/ts/bad.m3u8", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128\n",
         "line 2: EXT-X-KEY without URI"},
        {"a variant that is a master", "/ts/nested.m3u8",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nnested.m3u8\n", "is itself a master playlist"},
        {"a playlist it cannot fetch", "/ts/gone.m3u8", std::nullopt,
         "cannot fetch the playlist " + Url("/ts/gone.m3u8") + ": HTTP 404 Not Found"},
        {"a variant it cannot fetch", "/ts/lost.m3u8",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\ngone.m3u8\n",
         "cannot fetch the playlist " + Url("/ts/gone.m3u8") + ": HTTP 404 Not Found"},
    };
    server_.Answer("/ts/live.m3u8", Body(live));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.body) server_.Answer(row.path, Body(*row.body));
        MirrorResult result = MirrorPlaylist(Request(row.path));
        EXPECT_EQ(result.outcome, MirrorOutcome::NotMirrorable);
        EXPECT_NE(result.failure.find(row.failure), std::string::npos) << result.failure;
        EXPECT_EQ(result.localPlaylist, "");
    }
    for (const auto& request : server_.Requests())
        EXPECT_EQ(request.path.find("/ts/seg"), std::string::npos) << "no segment was fetched";
}

// A playlist sent gzip-encoded though every request asks for the identity encoding is decoded
// and mirrored, and a live one recorded; segments must still come as the server's own bytes
// (RetriesWhatMayWorkLaterAndNothingElse).
TEST_F(Mirror, AGzipEncodedPlaylistIsDecodedAndMirrored) {
    VendorReply gzip;
    gzip.contentEncoding = "gzip";
    server_.Answer("/ts/index.m3u8", gzip);
    MirrorResult result = MirrorPlaylist(Request("/ts/index.m3u8"));
    ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
    std::vector<test::RecordedRequest> asked = server_.Requests();
    test::FFmpegRun local = test::RunFetchTemplate(result.localPlaylist, out_ / "output.ts");
    test::FFmpegRun direct = test::RunFetchTemplate(Url("/ts/index.m3u8"), out_ / "direct.ts");
    ASSERT_EQ(local.code, 0) << local.output;
    ASSERT_EQ(direct.code, 0) << direct.output;
    EXPECT_TRUE(ReadFile(out_ / "output.ts") == ReadFile(out_ / "direct.ts"));

    std::string live = Original("/ts/index.m3u8");
    gzip.body = live.erase(live.find("#EXT-X-ENDLIST"));
    server_.Answer("/ts/live.m3u8", gzip);
    const std::size_t byFFmpeg = server_.Requests().size();
    std::atomic<bool> stop{false};
    MirrorRequest request = Request("/ts/live.m3u8");
    request.stop = &stop;
    request.onProgress = [&stop](const MirrorProgress& progress) {
        if (progress.segmentsDone >= 3) stop = true;
    };
    result = MirrorPlaylist(request);
    ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
    ASSERT_TRUE(result.recording);
    EXPECT_EQ(result.recording->segments, kLiveStartSegments);
    EXPECT_EQ(result.recording->gaps, "");
    const std::vector<test::RecordedRequest> later = server_.Requests();
    asked.insert(asked.end(), later.begin() + byFFmpeg, later.end());
    for (const auto& recorded : asked) EXPECT_EQ(recorded.acceptEncoding, "identity");
}

// A server whose certificate no trusted authority signed is refused, not left to ffmpeg; the
// failure names the address and the certificate's fault.
TEST_F(Mirror, AServerItDoesNotTrustIsRefused) {
    MirrorRequest request = Request("/ts/index.m3u8");
    request.transfers.caFile.clear();  // the test CA is unknown to the system
    MirrorResult result = MirrorPlaylist(request);
    EXPECT_EQ(result.outcome, MirrorOutcome::Failed);
    EXPECT_EQ(result.failure.rfind("no trusted TLS connection to " + request.url + ": ", 0), 0u)
        << result.failure;
    EXPECT_NE(result.failure.find("certificate"), std::string::npos) << result.failure;
    EXPECT_TRUE(server_.Requests().empty());
}

// The headers given go with the requests of the address's own origin; another host, named by
// the playlist or reached by a redirect, gets the User-Agent and Referer alone.
TEST_F(Mirror, TheHeadersGivenStayWithTheAddresssOrigin) {
    VendorServer other(SampleHls().root, "plain");
    std::string playlist = Original("/ts/index.m3u8");
    const std::string first = "seg000.ts";
    playlist.replace(playlist.find(first), first.size(), other.Origin() + "/ts/" + first);
    server_.Answer("/ts/index.m3u8", Body(playlist));
    server_.Answer("/ts/seg001.ts", Redirect(other.Origin() + "/ts/seg001.ts"));
    RequestOptions options;
    options.headers = {"Authorization: Bearer s3cret", "X-Api-Key: k3y"};
    options.referer = "https://site.example/watch";
    MirrorRequest request = Request("/ts/index.m3u8");
    request.transfers.headers = *RequestHeaders::Make(options, request.url);
    MirrorResult result = MirrorPlaylist(request);
    ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
    const auto elsewhere = other.Requests();
    ASSERT_EQ(elsewhere.size(), 2u);
    for (const auto& recorded : elsewhere) {
        SCOPED_TRACE(recorded.path);
        EXPECT_EQ(recorded.headers.count("authorization"), 0u);
        EXPECT_EQ(recorded.headers.count("x-api-key"), 0u);
        EXPECT_EQ(recorded.headers.at("referer"), "https://site.example/watch");
        EXPECT_EQ(recorded.headers.at("user-agent"), DefaultUserAgent());
    }
    for (const auto& recorded : server_.Requests()) {
        SCOPED_TRACE(recorded.path);
        EXPECT_EQ(recorded.headers.at("authorization"), "Bearer s3cret");
        EXPECT_EQ(recorded.headers.at("x-api-key"), "k3y");
    }
}

TEST_F(Mirror, ReusesItsConnections) {
    MirrorRequest request = Request("/ts/index.m3u8");
    request.transfers.parallel = 2;
    request.transfers.maxParallel = 2;
    VendorReply late;
    late.delayMs = 50;
    server_.Answer("*", late);
    ASSERT_EQ(MirrorPlaylist(request).outcome, MirrorOutcome::Complete);
    std::set<int> connections;
    for (const auto& recorded : server_.Requests()) connections.insert(recorded.clientPort);
    EXPECT_EQ(server_.Requests().size(), 7u);
    EXPECT_EQ(connections.size(), 2u) << "two transfers at a time, each on a kept connection";
}

// "many/index.m3u8": `count` one-second segments, each a copy of the sample's first, so that
// the transfers have many small files to fetch.
std::string ManySegments(int count) {
    const fs::path folder = SampleHls().root / "many";
    fs::create_directories(folder);
    std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n";
    for (int i = 0; i < count; ++i) {
        std::string name = "seg" + std::to_string(i) + ".ts";
        fs::copy_file(SampleHls().root / "ts/seg000.ts", folder / name,
                      fs::copy_options::overwrite_existing);
        playlist += "#EXTINF:1.0,\n" + name + "\n";
    }
    test::WriteFile(folder / "index.m3u8", playlist + "#EXT-X-ENDLIST\n");
    return "/many/index.m3u8";
}

int MostInFlight(const std::vector<test::RecordedRequest>& requests) {
    int most = 0;
    for (const auto& request : requests) most = std::max(most, request.inFlight);
    return most;
}

TEST_F(Mirror, MeetsASlowServerWithMoreRequestsInFlight) {
    VendorReply late;
    late.delayMs = 100;
    server_.Answer("*", late);
    MirrorResult result = MirrorPlaylist(Request(ManySegments(64)));
    ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
    int most = MostInFlight(server_.Requests());
    EXPECT_GT(most, kParallelTransfers);
    EXPECT_LE(most, kMostParallelTransfers);
}

TEST_F(Mirror, EasesOffAServerThatTurnsAwayItsLoad) {
    // More than four requests at once are answered 503 at once, the others after 100 ms.
    VendorReply busy;
    busy.delayMs = 100;
    busy.busyOver = 4;
    server_.Answer("*", busy);
    MirrorResult result = MirrorPlaylist(Request(ManySegments(64)));
    ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
    int turnedAway = 0;
    for (const auto& request : server_.Requests()) turnedAway += request.inFlight > 4;
    // The first eight at once meet four refusals (a client slowed down, which met none, may
    // have grown to 16 first and meet up to 12); after that the transfers stay within the
    // server's limit, give or take a request crossing the end of another.
    EXPECT_LE(turnedAway, 16);
}

// "small/index.m3u8": twelve segments of ten TS packets each, the first packets of the sample's
// first segment, with a different segment in each.
std::string SmallSegments() {
    const fs::path folder = SampleHls().root / "small";
    fs::create_directories(folder);
    const std::string packets = ReadFile(SampleHls().root / "ts/seg000.ts").substr(0, 188 * 20);
    std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n";
    for (int i = 0; i < 12; ++i) {
        std::string name = "seg" + std::to_string(i) + ".ts";
        test::WriteFile(folder / name, packets.substr(188 * (i % 10), 188 * 10));
        playlist += "#EXTINF:1.0,\n" + name + "\n";
    }
    test::WriteFile(folder / "index.m3u8", playlist + "#EXT-X-ENDLIST\n");
    return "/small/index.m3u8";
}

// A line of 3 KB/s shared by every connection: eight transfers at once get less than the floor
// of 1 KB/s each while the download moves three times that. The download completes, and a
// server that drips a byte a second on that line still fails.
TEST_F(Mirror, CompletesOverASlowLinkSharedByEveryConnectionAndFailsADrip) {
    const std::string path = SmallSegments();
    struct Row {
        const char* name;
        std::optional<VendorReply> drip;  // of seg5.ts
    } rows[] = {{"a slow line", std::nullopt}, {"a drip on it", Repeated("G", -1, 1)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VendorServer origin(SampleHls().root, "plain");
        if (row.drip) origin.Answer("/small/seg5.ts", *row.drip);
        test::LinkOrigin line(origin, {0, 0, 3072, true});
        TempFolder out("out");
        MirrorRequest request = Request(path);
        request.url = line.Origin() + path;
        request.outputDir = out.Path().string();
        // Eight at once take five seconds for their 1880 bytes each, past the window. Only a
        // pause of two seconds of the whole line could fail the download on a loaded machine.
        request.transfers.slowTimeMs = 3000;
        MirrorResult result = MirrorPlaylist(request);
        const fs::path folder = MirrorFolder(out.Path().string(), request.url);
        for (int i = 0; i < 12; ++i) {
            if (row.drip && i == 5) continue;
            const std::string name = "seg" + std::to_string(i) + ".ts";
            const std::string copy = (i < 10 ? "seg0000" : "seg000") + std::to_string(i) + "-";
            EXPECT_TRUE(ReadFile(MirroredFile(folder, copy)) ==
                        ReadFile(SampleHls().root / "small" / name))
                << name;
        }
        if (!row.drip) {
            EXPECT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
            continue;
        }
        ASSERT_EQ(result.outcome, MirrorOutcome::Failed);
        EXPECT_EQ(result.failedSegment, 5);
        EXPECT_EQ(result.failure, "Segment 6 of 12 (" + line.Origin() +
                                      "/small/seg5.ts): slower than 1024 bytes a second for 3 s "
                                      "(4 tries)");
        EXPECT_EQ(origin.CountOf("/small/seg5.ts"), 4);
    }
}

TEST_F(Mirror, RangesFromAServerThatSendsWholeFiles) {
    test::FFmpegRun direct = test::RunFetchTemplate(Url("/range/index.m3u8"), out_ / "direct.ts");
    ASSERT_EQ(direct.code, 0);
    VendorReply whole;
    whole.ranges = false;
    server_.Answer("/range/all.ts", whole);
    MirrorResult result = MirrorPlaylist(Request("/range/index.m3u8"));
    ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
    std::vector<test::RecordedRequest> asked = server_.Requests();
    test::FFmpegRun local = test::RunFetchTemplate(result.localPlaylist, out_ / "output.ts");
    ASSERT_EQ(local.code, 0);
    EXPECT_TRUE(ReadFile(out_ / "output.ts") == ReadFile(out_ / "direct.ts"));
}

TEST_F(Mirror, ReportsProgressAndStopsWhenAsked) {
    // One transfer at a time, each paced, so that the stop comes while segments are missing.
    VendorReply paced;
    paced.rate = 40000;
    server_.Answer("*", paced);
    std::atomic<bool> stop{false};
    std::vector<MirrorProgress> reports;
    MirrorRequest request = Request("/ts/index.m3u8");
    request.transfers.parallel = 1;
    request.transfers.maxParallel = 1;
    request.stop = &stop;
    request.onProgress = [&](const MirrorProgress& progress) {
        reports.push_back(progress);
        if (progress.segmentsDone >= 2) stop = true;
    };
    MirrorResult result = MirrorPlaylist(request);
    ASSERT_EQ(result.outcome, MirrorOutcome::Stopped);
    EXPECT_EQ(result.failure, "stopped");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().segmentsTotal, 6);
    EXPECT_GE(reports.back().segmentsDone, 2);
    EXPECT_LT(reports.back().segmentsDone, 6);
    EXPECT_GT(reports.back().bytesPerSecond, 0);
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].bytes, reports[i - 1].bytes);
        EXPECT_GE(reports[i].segmentsDone, reports[i - 1].segmentsDone);
    }
    for (const auto& name : FilesIn(Folder("/ts/index.m3u8")))
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;

    // The next run takes up where this one ended and counts what it finds as done.
    server_.Answer("*", {});
    reports.clear();
    request.stop = nullptr;
    result = MirrorPlaylist(request);
    ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().segmentsDone, 6);
    EXPECT_EQ(reports.back().segmentsTotal, 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(server_.CountOf("/ts/seg00" + std::to_string(i) + ".ts"), 1) << i;
}

// The segment files of the local playlist, in its order, as paths.
std::vector<std::string> LocalSegments(const std::string& localPlaylist) {
    std::vector<std::string> files;
    std::istringstream lines(ReadFile(localPlaylist));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '#')
            files.push_back((fs::path(localPlaylist).parent_path() / line).string());
    }
    return files;
}

// A plain MPEG-TS stream is handed to the feed as it lands, in the playlist's order (the first
// segment here lands last); anything ffmpeg must read as a playlist gets no feed, and a stream
// that turns out not to be MPEG-TS, or that is not had whole, ends its feed unwhole.
TEST_F(Mirror, HandsAPlainTsStreamToItsFeedInOrderAsItLands) {
    VendorReply late;
    late.delayMs = 400;
    server_.Answer("/ts/seg000.ts", late);
    struct Row {
        const char* path;
        bool fed;
        bool whole;
        std::size_t handed;  // segments handed on; all of them for a whole feed
    } rows[] = {
        {"/ts/index.m3u8", true, true, 6},    {"/range/index.m3u8", true, true, 6},
        {"/aac/index.m3u8", true, false, 0},  {"/fmp4/index.m3u8", false, false, 0},
        {"/aes/index.m3u8", false, false, 0}, {"/master.m3u8", false, false, 0},
        {"/tracks.m3u8", false, false, 0},
    };
    auto mirror = [&](const std::string& path, std::vector<std::string>& handed) {
        std::shared_ptr<SegmentFeed> feed;
        std::thread reader;
        MirrorRequest request = Request(path);
        request.feed = [&](const PlaylistLength& length) {
            EXPECT_NEAR(length.seconds, SampleHls().seconds, 0.1);
            feed = std::make_shared<SegmentFeed>();
            reader = std::thread([&handed, feed] {
                while (std::optional<std::string> file = feed->Next()) handed.push_back(*file);
            });
            return feed;
        };
        MirrorResult result = MirrorPlaylist(request);
        if (reader.joinable()) reader.join();
        return std::pair{result, feed};
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        std::vector<std::string> handed;
        auto [result, feed] = mirror(row.path, handed);
        ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
        EXPECT_EQ(feed != nullptr, row.fed);
        if (!feed) continue;
        EXPECT_EQ(feed->Whole(), row.whole);
        if (row.whole) {
            EXPECT_EQ(handed, LocalSegments(result.localPlaylist));
        }
        EXPECT_EQ(handed.size(), row.handed);
    }

    // A download that misses a segment hands on at most those before it (what the reader had
    // not taken when the feed ended unwhole is of no use) and ends its feed unwhole.
    server_.Answer("/ts/seg003.ts", Status(404));
    fs::remove_all(Folder("/ts/index.m3u8"));
    std::vector<std::string> handed;
    auto [failed, feed] = mirror("/ts/index.m3u8", handed);
    ASSERT_EQ(failed.outcome, MirrorOutcome::Failed);
    ASSERT_TRUE(feed);
    EXPECT_FALSE(feed->Whole());
    const std::vector<std::string> all = LocalSegments(failed.localPlaylist);
    ASSERT_LE(handed.size(), 3u);
    EXPECT_EQ(handed, std::vector<std::string>(all.begin(), all.begin() + handed.size()));
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's count of the bytes its allocator handed out (its allocator interface).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// The bytes of the heap in use, large blocks (mapped on their own) included; under
// AddressSanitizer, whose allocator glibc's figures do not see, the bytes it handed out.
std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 heap = mallinfo2();
    return heap.uordblks + heap.hblkhd;
#endif
}

// A playlist of a million segments (30 MB of text) is planned in a few hundred bytes a segment:
// the heap in use once the files are planned (when the feed is asked for), over that before.
TEST_F(Mirror, PlansAMillionSegmentsInAFewHundredBytesEach) {
    constexpr int kSegments = 1000000;
    std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    for (int i = 0; i < kSegments; ++i) {
        char line[40];
        std::snprintf(line, sizeof line, "#EXTINF:1.000,\ns%07d.ts\n", i);
        text += line;
    }
    text += "#EXT-X-ENDLIST\n";
    TempFolder root("million");
    test::WriteFile(root / "index.m3u8", text);
    text = std::string();
    VendorServer server(root.Path(), "plain");
    MirrorRequest request;
    request.url = server.Origin() + "/index.m3u8";
    request.outputDir = out_.Path().string();
    std::atomic<bool> stop{false};
    request.stop = &stop;
    const std::size_t before = HeapInUse();
    std::size_t planned = 0;
    request.feed = [&](const PlaylistLength& length) {
        EXPECT_DOUBLE_EQ(length.seconds, kSegments);
        planned = HeapInUse();
        stop = true;
        return std::shared_ptr<SegmentFeed>();
    };
    const MirrorResult result = MirrorPlaylist(request);
    EXPECT_EQ(result.outcome, MirrorOutcome::Stopped) << result.failure;
    ASSERT_GT(planned, before);
    const double perSegment = static_cast<double>(planned - before) / kSegments;
    RecordProperty("bytes_per_segment", std::to_string(perSegment));
    // About 620 bytes (1050 before), of which the transfer's Fetch is 272 and its address and
    // file path some 150.
    EXPECT_LT(perSegment, 700) << "bytes a segment";
}

TEST(MirrorOverHttp2, FetchesEverythingFromAServerThatSpeaksOnlyHttp2) {
    // nghttpd speaks HTTP/2 only and answers a Range request with the whole file.
    test::Http2Server server(SampleHls().root);
    TempFolder out("out");
    const std::vector<std::string> paths = {"/ts/index.m3u8", "/range/index.m3u8"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        MirrorRequest request;
        request.url = server.Origin() + path;
        request.outputDir = out.Path().string();
        request.transfers.caFile = server.CaFile();
        MirrorResult result = MirrorPlaylist(request);
        ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
        test::FFmpegRun local = test::RunFetchTemplate(result.localPlaylist, out / "output.ts");
        test::FFmpegRun original = test::RunFetchTemplate(
            (SampleHls().root / path.substr(1)).string(), out / "original.ts");
        ASSERT_EQ(local.code, 0) << local.output;
        ASSERT_EQ(original.code, 0) << original.output;
        EXPECT_TRUE(ReadFile(out / "output.ts") == ReadFile(out / "original.ts"));
    }
    // Every resource, the range file once for each range. On a loaded machine libcurl 7.88's
    // HTTP/2 code can hold back a stream's last bytes until the stall time-out, and the mirror
    // then fetches that file again on the same connection (docs/playlist.md): repeats of the
    // expected requests are allowed, nothing else.
    std::vector<std::string> expected = {"/ts/index.m3u8", "/range/index.m3u8"};
    for (int i = 0; i < SampleHls().segments; ++i) {
        expected.push_back("/ts/seg00" + std::to_string(i) + ".ts");
        expected.push_back("/range/all.ts");
    }
    std::vector<std::string> requested = server.Paths();
    std::sort(expected.begin(), expected.end());
    std::sort(requested.begin(), requested.end());
    EXPECT_TRUE(
        std::includes(requested.begin(), requested.end(), expected.begin(), expected.end()));
    std::vector<std::string> extra;
    std::set_difference(requested.begin(), requested.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    for (const std::string& path : extra)
        EXPECT_TRUE(std::binary_search(expected.begin(), expected.end(), path)) << path;
    EXPECT_LT(server.Connections(), static_cast<int>(requested.size()))
        << "connections are kept for the next file";
}

TEST(MirrorFolder, IsNamedFromADigestOfTheAddress) {
    const std::string url = "https://cdn.example/video/index.m3u8?token=1";
    fs::path folder = MirrorFolder("/videos/out", url);
    EXPECT_EQ(folder, fs::path("/videos/out") / (".velmora-" + test::Sha256Hex(url).substr(0, 16)));
    EXPECT_EQ(LocalPlaylistPath("/videos/out", url), (folder / "playlist.m3u8").string());
    EXPECT_NE(MirrorFolder("/videos/out", url + "2"), folder.string());
}

// Sets the modification time of `path` to `days` days ago.
void AgeBy(const fs::path& path, int days) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
}

TEST(StaleMirrors, OnlyMirrorFoldersUnchangedForAWeekGoAndNeverTheKeptOne) {
    TempFolder out("stale");
    TempFolder elsewhere("elsewhere");
    const std::string keptUrl = "https://example.com/live.m3u8";
    struct Row {
        std::string name;
        int days;
        bool folder;
        bool goes;
    } rows[] = {
        {".velmora-0123456789abcdef", 8, true, true},
        {".velmora-0123456789ABCDEF", 30, true, false},   // never made so
        {".velmora-fedcba9876543210", 6, true, false},    // not a week yet
        {".velmora-0123456789abcdeg", 30, true, false},   // not hexadecimal
        {".velmora-0123456789abcde", 30, true, false},    // 15 digits
        {"velmora-0123456789abcdef", 30, true, false},    // not hidden: the user's own
        {".velmora-1111111111111111", 30, false, false},  // a file
        {fs::path(MirrorFolder(out.Path().string(), keptUrl)).filename().string(), 30, true, false},
    };
    for (const Row& row : rows) {
        const fs::path path = out.Path() / row.name;
        if (row.folder) {
            fs::create_directory(path);
            test::WriteFile(path / "seg00000-00000000.ts", "x");
        } else {
            test::WriteFile(path, "x");
        }
        AgeBy(path, row.days);
    }
    // A link named as a mirror, to an old folder elsewhere: neither it nor its target goes.
    test::WriteFile(elsewhere.Path() / "keep.ts", "x");
    AgeBy(elsewhere.Path(), 30);
    fs::create_directory_symlink(elsewhere.Path(), out.Path() / ".velmora-2222222222222222");

    ASSERT_TRUE(RemoveStaleMirrors(out.Path().string(), keptUrl));
    for (const Row& row : rows) EXPECT_EQ(!fs::exists(out.Path() / row.name), row.goes) << row.name;
    EXPECT_TRUE(fs::exists(elsewhere.Path() / "keep.ts"));
    EXPECT_TRUE(fs::is_symlink(out.Path() / ".velmora-2222222222222222"));
}

}  // namespace
}  // namespace velmora::playlist
