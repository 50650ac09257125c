// Remote playlists: with a fake ffmpeg, and with the real ffmpeg against the loopback test
// server (the mirror, its failures and resumption, the fallback to ffmpeg on the address, the
// tracks of a master); and downloads into a full device.

#include "tests/convert/ConvertTestSupport.h"

namespace velmora {
namespace {

TEST_F(SingleConversion, RemoteFetchThenConvertDeletesTheTs) {
    Convert("HTTPS://example.invalid/live/index.m3u8");
    auto runs = ffmpeg_.Runs();
    ASSERT_EQ(runs.size(), 2u);
    std::string ts = out_ / "output.ts";
    EXPECT_EQ(runs[0].args, (Command{"-rw_timeout",
                                     "15000000",
                                     "-protocol_whitelist",
                                     kSecureProtocols,
                                     "-format_whitelist",
                                     kOneResourceFormats,
                                     "-tls_verify",
                                     "1",
                                     "-ca_file",
                                     platform::SystemCertificates(),
                                     "-y",
                                     "-user_agent",
                                     DefaultUserAgent(),
                                     "-i",
                                     "HTTPS://example.invalid/live/index.m3u8",
                                     "-c",
                                     "copy",
                                     "-f",
                                     "mpegts",
                                     ts}));
    EXPECT_EQ(runs[1].cwd, out_.Path().string());
    EXPECT_EQ(runs[1].args, (Command{"-y", "-i", ts, "-c", "copy", "-movflags", "+faststart",
                                     PartPath(out_ / "output.mp4")}));
    EXPECT_FALSE(fs::exists(ts));
    EXPECT_TRUE(fs::exists(out_ / "output.mp4"));
    EXPECT_EQ(view_.statuses.front(), "Downloading stream...");
    EXPECT_EQ(OnlyBox().text, "Conversion complete!\r\n" + out_ / "output.mp4");
    EXPECT_EQ(view_.progressPosition, 100);
}

// A local conversion fills the bar before its box; a remote one once its box is closed.
TEST_F(SingleConversion, TheBarFillsBeforeALocalBoxAndAfterARemoteOne) {
    WriteFile(in_ / "a.ts", "x");
    struct Row {
        const char* name;
        std::string input;
        bool fullUnderTheBox;
    } rows[] = {{"local", in_ / "a.ts", true},
                {"remote", "HTTPS://example.invalid/live/index.m3u8", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dialogs_.boxes.clear();
        bool full = false;
        dialogs_.whileShown = [&] { full = view_.progressPosition == 100; };
        Convert(row.input);
        EXPECT_EQ(OnlyBox().text.rfind("Conversion complete!", 0), 0u) << OnlyBox().text;
        EXPECT_EQ(full, row.fullUnderTheBox);
        EXPECT_EQ(view_.progressPosition, 100);
    }
}

TEST_F(SingleConversion, FailedFetchKeepsThePartialTs) {
    ffmpeg_.SetCodes({8});
    Convert("http://127.0.0.1:9/none.m3u8");
    std::string ts = out_ / "output.ts";
    EXPECT_EQ(ffmpeg_.Runs().size(), 1u);
    EXPECT_TRUE(fs::exists(ts));
    EXPECT_EQ(view_.Status(), "Download failed (exit=8). Partial TS kept");
    EXPECT_EQ(OnlyBox().kind, MsgKind::Error);
    EXPECT_EQ(OnlyBox().text,
              "Download failed (exit=8).\r\nPartial TS kept (may be playable): " + ts +
                  "\r\nFix the network and click Convert again to retry.\r\n"
                  "cannot reach host 127.0.0.1");
    EXPECT_EQ(view_.progressPosition, 0) << "the progress bar is not touched";
}

TEST_F(SingleConversion, FailedConversionOfTheFetchedTsKeepsIt) {
    ffmpeg_.SetCodes({0, 1, 69});
    Convert("http://127.0.0.1:9/none.m3u8");
    std::string ts = out_ / "output.ts";
    EXPECT_EQ(ffmpeg_.Runs().size(), 3u);
    EXPECT_TRUE(fs::exists(ts));
    EXPECT_EQ(view_.Status(), "Conversion failed (exit=69)");
    EXPECT_EQ(OnlyBox().text, "Conversion failed (exit=69). TS kept: " + ts);
    EXPECT_EQ(view_.progressPosition, 100);
}

// The AES-128 sample playlist without its end, its key named SAMPLE-AES: a live playlist the
// downloader does not record.
std::string SampleAesLive() {
    std::string live = test::ReadFile(test::SampleHls().root / "aes/index.m3u8");
    live.erase(live.find("#EXT-X-ENDLIST"));
    return live.replace(live.find("METHOD=AES-128"), 14, "METHOD=SAMPLE-AES");
}

// Remote playlists with the real ffmpeg against the loopback test server: the mirror, its
// failures and resumption, and the fallback to ffmpeg on the address.
class RemoteConversion : public ::testing::Test {
protected:
    void SetUp() override { view_.output = out_.Path().string(); }
    std::string Url(const std::string& path) const { return server_.Origin() + path; }
    void Convert(const std::string& path) {
        dialogs_ = RecordingDialogs();
        view_.statuses.clear();
        view_.input = Url(path);
        converter_.BtnConvertClick();
        EXPECT_TRUE(test::RunToEnd(queue_, converter_));
    }
    fs::path Mirror(const std::string& path) const {
        return playlist::MirrorFolder(out_.Path().string(), Url(path));
    }
    // Whether the mirror is gone within a few seconds: it is removed on a thread of its own.
    bool MirrorGoes(const std::string& path) const {
        return test::WaitFor([&] { return !fs::exists(Mirror(path)); }, 10000);
    }
    std::string DownloadFailedBox(int code) const {
        return "Download failed (exit=" + std::to_string(code) +
               ").\r\nPartial TS kept (may be playable): " + out_ / "output.ts" +
               "\r\nFix the network and click Convert again to retry.";
    }
    // A success: the bar only went forward, to its end; the status and box say so; the MP4
    // lasts `seconds`; no TS is left, and the mirror goes, after the action, not waited for.
    void ExpectConverted(const std::string& path, double seconds,
                         const std::vector<double>& positions) {
        EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << "the bar went back";
        ASSERT_FALSE(positions.empty());
        EXPECT_EQ(positions.back(), 100);
        EXPECT_EQ(view_.statuses,
                  (std::vector<std::string>{"Downloading stream...",
                                            "Conversion complete: " + out_ / "output.mp4"}));
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        EXPECT_EQ(dialogs_.boxes[0].text, "Conversion complete!\r\n" + out_ / "output.mp4");
        EXPECT_NEAR(test::MediaDuration(out_ / "output.mp4"), seconds, 0.2);
        EXPECT_FALSE(fs::exists(out_ / "output.ts"));
        EXPECT_TRUE(MirrorGoes(path));
    }
    void ExpectNeverComplete() {
        for (const auto& box : dialogs_.boxes)
            EXPECT_EQ(box.text.find("Conversion complete!"), std::string::npos) << box.text;
        EXPECT_FALSE(fs::exists(out_ / "output.mp4"));
    }
    // Whether each segment of the sample playlist in `folder` was requested `times` times, but
    // `segment`.
    void ExpectSegmentsRequested(int times, int segment = -1, const std::string& folder = "ts") {
        for (int i = 0; i < test::SampleHls().segments; ++i) {
            if (i == segment) continue;
            EXPECT_EQ(server_.CountOf("/" + folder + "/seg00" + std::to_string(i) + ".ts"), times)
                << i;
        }
    }
    // The line of a box or status that names the mirror of `path`, kept for the next try, up to
    // its size.
    std::string KeptMirror(const std::string& path) const {
        return "Downloaded files kept for the next try: " + Mirror(path).string() + " (";
    }

    test::RealFFmpegOnPath ffmpeg_;
    test::VendorServer server_{test::SampleHls().root, "plain"};
    TempFolder out_{"remote out"};
    FakeView view_;
    RecordingDialogs dialogs_;
    test::EventQueue queue_;
    Converter converter_{view_, dialogs_, queue_.Poster()};
};

TEST_F(RemoteConversion, MirrorsConvertsAndDeletesTheMirror) {
    std::vector<double> positions;
    view_.onPosition = [&] { positions.push_back(view_.progressPosition); };
    Convert("/ts/index.m3u8");
    ExpectConverted("/ts/index.m3u8", test::SampleHls().seconds, positions);
    ExpectSegmentsRequested(1);
    ASSERT_FALSE(view_.downloadProgress.empty());
    EXPECT_EQ(view_.downloadProgress.back().segmentsDone, 6);
    EXPECT_EQ(view_.downloadProgress.back().segmentsTotal, 6);
}

// Twelve one-second TS segments, long/seg000.ts ... under the sample's root: more than ffmpeg
// reads of a stream before it begins the MP4.
std::string LongTsPlaylist() {
    static const bool made = [] {
        const fs::path folder = test::SampleHls().root / "long";
        fs::create_directories(folder);
        test::MakeTestVideo(folder / "source.mp4", 12);
        return platform::RunChild(
                   {{test::RealFFmpeg(), "-y", "-i", folder / "source.mp4", "-c", "copy", "-f",
                     "hls", "-hls_time", "1", "-hls_list_size", "0", "-hls_segment_filename",
                     folder / "seg%03d.ts", folder / "index.m3u8"},
                    {},
                    {},
                    60000}) == 0;
    }();
    EXPECT_TRUE(made);
    return "/long/index.m3u8";
}

// A plain MPEG-TS stream becomes the MP4 while it arrives: ffmpeg writes the MP4 before the last
// segments are there, and the bar shows how far the conversion has come as well as the
// transfers.
TEST_F(RemoteConversion, ConvertsTheStreamWhileItsLastSegmentsStillArrive) {
    const std::string playlist = LongTsPlaylist();
    test::VendorReply late;
    late.delayMs = 1500;
    server_.Answer("/long/seg010.ts", late);
    // The last segment waits until the conversion has been seen ahead of the download, however
    // slow a busy machine makes ffmpeg (or two minutes, and the checks below fail).
    TempFolder held("held");
    test::VendorReply last;
    last.waitFor = held / "release";
    server_.Answer("/long/seg011.ts", last);
    bool mp4BeforeTheEnd = false;
    view_.onDownloadProgress = [&] {
        // ffmpeg writes it under its temporary name until it is whole.
        if (view_.downloadProgress.back().segmentsDone < 12 &&
            fs::exists(PartPath(out_ / "output.mp4")))
            mp4BeforeTheEnd = true;
    };
    std::vector<double> positions;
    double mostWhileDownloading = 0;
    view_.onPosition = [&] {
        positions.push_back(view_.progressPosition);
        if (view_.downloadProgress.empty() || view_.downloadProgress.back().segmentsDone < 12)
            mostWhileDownloading = std::max(mostWhileDownloading, view_.progressPosition);
        if (mp4BeforeTheEnd && mostWhileDownloading > 40) WriteFile(held / "release", "");
    };
    Convert(playlist);
    EXPECT_TRUE(mp4BeforeTheEnd);
    EXPECT_GT(mostWhileDownloading, 40) << "the transfers fill 40 of the bar, the conversion more";
    ExpectConverted(playlist, 12, positions);
    EXPECT_EQ(server_.CountOf("/long/seg011.ts"), 1);
}

// The MP4 is made while the stream arrives, else from the whole mirror in one pass. Where those
// fail, the conversion goes the TS's way, as it does after a failed download: its success is the
// conversion's, and its failure says what failed and keeps the TS and the mirror.
TEST_F(RemoteConversion, AOnePassThatFailsGoesTheTsWay) {
    struct Row {
        const char* name;
        const char* failing;  // the runs that fail, as a shell pattern of their arguments
        bool converts;
    } rows[] = {
        {"the pass that follows the download fails", "*pipe:0*", true},
        {"both passes fail", "*pipe:0*|*.m3u8*.mp4", true},
        {"every MP4 fails", "*.mp4", false},
    };
    int round = 0;
    for (const Row& row : rows) {
        TempFolder bin("failing ffmpeg");
        const fs::path wrapper = bin.Path() / "ffmpeg";
        WriteFile(wrapper, std::string("#!/bin/sh\ncase \"$*\" in ") + row.failing +
                               ") echo 'Invalid data found when processing input' >&2; exit 69;; "
                               "esac\nexec '" +
                               test::RealFFmpeg() + "' \"$@\"\n");
        fs::permissions(wrapper, fs::perms(0755));
        test::ScopedEnv path("PATH", bin.Path().string() + ":" + std::getenv("PATH"));
        Convert("/ts/index.m3u8");
        const std::string ts = out_ / "output.ts";
        ASSERT_EQ(dialogs_.boxes.size(), 1u) << row.name;
        if (row.converts) {
            EXPECT_EQ(dialogs_.boxes[0].text, "Conversion complete!\r\n" + out_ / "output.mp4");
            EXPECT_NEAR(test::MediaDuration(out_ / "output.mp4"), test::SampleHls().seconds, 0.2);
            EXPECT_FALSE(fs::exists(ts));
            EXPECT_TRUE(MirrorGoes("/ts/index.m3u8"));
        } else {
            EXPECT_EQ(view_.Status(), "Conversion failed (exit=69)");
            EXPECT_EQ(dialogs_.boxes[0].text.rfind("Conversion failed (exit=69). TS kept: " + ts +
                                                       "\r\nffmpeg: Invalid data found",
                                                   0),
                      0u)
                << dialogs_.boxes[0].text;
            EXPECT_NE(dialogs_.boxes[0].text.find(KeptMirror("/ts/index.m3u8")), std::string::npos);
            EXPECT_GT(fs::file_size(ts), 0u);
            // The MP4 of the round before stays as it was, and nothing half-made beside it.
            EXPECT_NEAR(test::MediaDuration(out_ / "output.mp4"), test::SampleHls().seconds, 0.2);
            EXPECT_FALSE(fs::exists(PartPath(out_ / "output.mp4")));
        }
        ExpectSegmentsRequested(++round);  // the TS's way reads the mirror: nothing again
    }
}

// The times (s) of the video packets of a media file, in order.
std::vector<double> VideoPacketTimes(const fs::path& file) {
    TempFolder out("packets");
    platform::RunChild({{"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                         "packet=pts_time", "-of", "csv=p=0", file.string()},
                        {},
                        out / "times.txt",
                        60000});
    std::vector<double> times;
    std::istringstream lines(test::ReadFile(out / "times.txt"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) times.push_back(std::stod(line));
    }
    std::sort(times.begin(), times.end());
    return times;
}

// Segments the stream declares absent (EXT-X-GAP) are not asked for; the MP4 holds the others at
// their own times, as a player shows them, and the box says how much the stream left out. The
// length check counts the gaps as absent, so a gap at the end is no failure.
TEST_F(RemoteConversion, SegmentsMarkedAsGapsAreNotFetchedAndTheRestKeepsItsTime) {
    const std::string playlist = LongTsPlaylist();
    const std::string text = test::ReadFile(test::SampleHls().root / playlist.substr(1));
    auto segment = [](int n) {
        return std::string(n < 10 ? "seg00" : "seg0") + std::to_string(n) + ".ts";
    };
    struct Row {
        const char* name;
        bool fast;
        std::vector<int> gaps;
        double lasts;  // seconds
    } rows[] = {
        {"in the middle, made as it arrives", true, {4, 5}, 12},
        // The re-encode makes frames at a constant rate: it shows the last one through the gap.
        {"in the middle, re-encoded by way of the TS", false, {4, 5}, 12},
        {"at the end", true, {10, 11}, 10},
    };
    test::VendorReply notFound;
    notFound.status = 404;
    for (const Row& row : rows) {
        std::string gapped = text;
        std::vector<int> asked;  // each gap's requests before
        for (int gap : row.gaps) {
            asked.push_back(server_.CountOf("/long/" + segment(gap)));
            gapped.insert(gapped.rfind("#EXTINF", gapped.find(segment(gap))), "#EXT-X-GAP\n");
            server_.Answer("/long/" + segment(gap), notFound);
        }
        test::VendorReply reply;
        reply.body = gapped;
        server_.Answer("/long/gaps.m3u8", reply);
        view_.fast = row.fast;
        Convert("/long/gaps.m3u8");
        ASSERT_EQ(dialogs_.boxes.size(), 1u) << row.name;
        EXPECT_EQ(dialogs_.boxes[0].text,
                  "Conversion complete!\r\n" + out_ / "output.mp4" +
                      "\r\nDeclared missing by the stream (EXT-X-GAP): 2 segments, 2.0 s; the "
                      "rest keeps its place in time.")
            << row.name;
        for (std::size_t i = 0; i < row.gaps.size(); ++i) {
            const std::string path = "/long/" + segment(row.gaps[i]);
            EXPECT_EQ(server_.CountOf(path), asked[i]) << row.name << ": not asked for";
            server_.Answer(path, {});
        }
        EXPECT_NEAR(test::MediaDuration(out_ / "output.mp4"), row.lasts, 0.2) << row.name;
        if (!row.fast) continue;
        // The remux leaves the gap empty, and the frames after it at their own times.
        const std::vector<double> times = VideoPacketTimes(out_ / "output.mp4");
        ASSERT_FALSE(times.empty()) << row.name;
        const double gapFrom = row.gaps.front(), gapTo = row.gaps.back() + 1;
        for (double time : times)
            EXPECT_FALSE(time > gapFrom + 0.1 && time < gapTo - 0.1) << row.name << ": " << time;
        auto after = std::upper_bound(times.begin(), times.end(), gapFrom + 0.1);
        if (after != times.end()) {
            EXPECT_NEAR(*after, gapTo, 0.1) << row.name;
        }
    }
}

TEST_F(RemoteConversion, ASegmentThatAlwaysFailsFailsTheDownloadAndIsFetchedAloneNextTime) {
    test::VendorReply notFound;
    notFound.status = 404;
    server_.Answer("/ts/seg003.ts", notFound);
    Convert("/ts/index.m3u8");
    EXPECT_EQ(view_.statuses,
              (std::vector<std::string>{"Downloading stream...",
                                        "Download failed (exit=-3). Partial TS kept"}));
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].kind, MsgKind::Error);
    // The box names the mirror that the next Convert resumes from, with its size.
    const std::string named = DownloadFailedBox(-3) + "\r\nSegment 4 of 6 (" +
                              Url("/ts/seg003.ts") + "): HTTP 404 Not Found\r\n" +
                              KeptMirror("/ts/index.m3u8");
    EXPECT_EQ(dialogs_.boxes[0].text.substr(0, named.size()), named);
    EXPECT_TRUE(EndsWith(dialogs_.boxes[0].text, " MB)")) << dialogs_.boxes[0].text;
    EXPECT_LE(view_.progressPosition, 50) << "the bar shows the download, never more";
    // The partial TS holds the five segments that arrived.
    TempFolder whole("whole");
    test::RunFetchTemplate((test::SampleHls().root / "ts/index.m3u8").string(), whole / "all.ts");
    EXPECT_GT(fs::file_size(out_ / "output.ts"), fs::file_size(whole / "all.ts") / 2);
    EXPECT_LT(fs::file_size(out_ / "output.ts"), fs::file_size(whole / "all.ts") * 9 / 10);
    EXPECT_TRUE(fs::is_directory(Mirror("/ts/index.m3u8")));
    ExpectNeverComplete();

    server_.Answer("/ts/seg003.ts", {});
    Convert("/ts/index.m3u8");
    EXPECT_EQ(dialogs_.boxes.back().text, "Conversion complete!\r\n" + out_ / "output.mp4");
    EXPECT_EQ(server_.CountOf("/ts/seg003.ts"), 2);
    ExpectSegmentsRequested(1, 3);
    EXPECT_NEAR(test::MediaDuration(out_ / "output.mp4"), test::SampleHls().seconds, 0.2);
    EXPECT_TRUE(MirrorGoes("/ts/index.m3u8"));
}

TEST_F(RemoteConversion, ALivePlaylistIsLeftToFFmpegAndASegmentItCannotOpenFailsTheDownload) {
    // The mirror is served the playlist without its end and as encrypted with SAMPLE-AES, which
    // it does not record, and so leaves it to ffmpeg, which is served the whole one; the fourth
    // segment answers 404.
    std::string live = SampleAesLive();
    test::VendorReply first;
    first.body = live;
    first.times = 1;
    server_.Answer("/aes/index.m3u8", first);
    test::VendorReply notFound;
    notFound.status = 404;
    server_.Answer("/aes/seg003.ts", notFound);
    Convert("/aes/index.m3u8");
    EXPECT_EQ(view_.Status(), "Download failed (exit=-3). Partial TS kept");
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].text,
              DownloadFailedBox(-3) + "\r\nFailed to open segment 3 of playlist 0");
    EXPECT_FALSE(fs::exists(Mirror("/aes/index.m3u8")));
    ExpectSegmentsRequested(1, 3, "aes");  // by ffmpeg alone
    ExpectNeverComplete();
}

// An address that gives no playlist: the box names why, and says that no TS was written.
TEST_F(RemoteConversion, AnAddressWithoutAPlaylistNamesTheCause) {
    test::VendorReply forbidden;
    forbidden.status = 403;
    test::VendorReply page;
    page.body = "<!DOCTYPE html>\n<html><body>Sign in to watch</body></html>\n";
    page.contentType = "text/html";
    server_.Answer("/forbidden.m3u8", forbidden);
    server_.Answer("/page.m3u8", page);
    const std::string refusing = test::RefusingOrigin();
    struct Row {
        const char* name;
        std::string url;
        std::string cause;
        bool earlierTs;  // an output.ts of an earlier conversion is there
    } rows[] = {
        {"forbidden", Url("/forbidden.m3u8"), "HTTP 403 Forbidden", false},
        {"a web page", Url("/page.m3u8"), "not a playlist: the address returned a web page", false},
        {"no server", refusing + "/index.m3u8", "cannot reach host 127.0.0.1", false},
        {"forbidden, an earlier TS there", Url("/forbidden.m3u8"), "HTTP 403 Forbidden", true},
    };
    const fs::path ts = out_ / "output.ts";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(ts);
        if (row.earlierTs) WriteFile(ts, "earlier");
        dialogs_ = RecordingDialogs();
        view_.statuses.clear();
        view_.input = row.url;
        converter_.BtnConvertClick();
        ASSERT_TRUE(test::RunToEnd(queue_, converter_));
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        const std::string& box = dialogs_.boxes[0].text;
        const std::string code = box.substr(0, box.find(')') + 1);
        EXPECT_EQ(code.rfind("Download failed (exit=", 0), 0u) << box;
        EXPECT_EQ(box, code + ".\r\nNo partial TS: nothing was written to " + ts.string() +
                           "\r\nFix the network and click Convert again to retry.\r\n" + row.cause);
        EXPECT_EQ(view_.Status(), code + ". No TS written");
        EXPECT_EQ(fs::exists(ts), row.earlierTs);
        if (row.earlierTs) {
            EXPECT_EQ(ReadFile(ts), "earlier") << "left as it was";
        }
        ExpectNeverComplete();
    }
}

// An origin that answers 403 to a request without its Referer and session cookie: the headers
// given reach every request of the mirror, and a cookie goes only where its domain and path
// match. An address that the mirror leaves to ffmpeg is not fetched with them: ffmpeg is never
// handed headers given or cookies.
TEST_F(RemoteConversion, AGatedOriginGetsTheHeadersGivenWithEveryRequest) {
    test::VendorReply gate;
    gate.require = {{"Referer", "https://site.example/watch"}, {"Cookie", "session=abc"}};
    server_.Answer("*", gate);
    // A live playlist encrypted with SAMPLE-AES is not recorded but left to ffmpeg on the
    // address.
    std::string live = SampleAesLive();
    test::VendorReply liveOnce = gate;
    liveOnce.body = live;
    liveOnce.times = 1;  // the mirror's request; ffmpeg is then served the whole playlist
    server_.Answer("/aes/index.m3u8", liveOnce);
    WriteFile(out_ / "cookies.txt",
              "# Netscape HTTP Cookie File\n"
              "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tabc\n"
              "127.0.0.1\tFALSE\t/other\tFALSE\t0\telsewhere\t1\n"
              ".example.com\tTRUE\t/\tFALSE\t0\tforeign\t2\n"
              "127.0.0.1\tFALSE\t/\tTRUE\t0\tsecure\t3\n"
              "#HttpOnly_127.0.0.1\tFALSE\t/ts\tFALSE\t1\texpired\t4\n");
    RequestOptions given;
    given.referer = "https://site.example/watch";
    given.cookieFile = out_ / "cookies.txt";
    given.headers = {"X-Token: t1"};
    RequestOptions agent = given;
    agent.userAgent = "TestAgent/2";
    struct Row {
        const char* name;
        std::string path;
        RequestOptions requests;
        std::string userAgent;  // that every request carries; empty: refused
        std::string refusal;    // the last line of the box, when refused
    } rows[] = {
        {"live, left to ffmpeg", "/aes/index.m3u8", agent, "",
         "The request headers and cookies given are sent by the downloader only, never by "
         "ffmpeg; the downloader cannot take this address."},
        {"mirrored", "/ts/index.m3u8", given, "Velmora/" + FileVersionText(), ""},
        {"without the headers", "/ts/index.m3u8", {}, "", "HTTP 403 Forbidden"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t before = server_.Requests().size();
        view_.requests = row.requests;
        Convert(row.path);
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        const std::vector<test::RecordedRequest> requests = server_.Requests();
        if (row.userAgent.empty()) {
            const std::string& box = dialogs_.boxes[0].text;
            EXPECT_EQ(box.substr(box.rfind("\r\n") + 2), row.refusal) << box;
            if (!row.requests.cookieFile.empty()) {
                EXPECT_EQ(requests.size(), before + 1) << "the mirror's alone, none of ffmpeg";
            }
            EXPECT_FALSE(fs::exists(out_ / "output.ts"));
            continue;
        }
        EXPECT_EQ(dialogs_.boxes[0].text, "Conversion complete!\r\n" + out_ / "output.mp4");
        EXPECT_NEAR(test::MediaDuration(out_ / "output.mp4"), test::SampleHls().seconds, 0.2);
        ASSERT_GT(requests.size(), before + test::SampleHls().segments);
        for (std::size_t i = before; i < requests.size(); ++i) {
            auto headers = requests[i].headers;
            SCOPED_TRACE(requests[i].path);
            EXPECT_EQ(headers["cookie"], "session=abc");
            EXPECT_EQ(headers["referer"], "https://site.example/watch");
            EXPECT_EQ(headers["x-token"], "t1");
            EXPECT_EQ(headers["user-agent"], row.userAgent);
        }
        EXPECT_TRUE(MirrorGoes("/ts/index.m3u8"));
    }
}

// Secrets given for a conversion never stand in an ffmpeg's arguments or environment, which
// /proc shows: every run of ffmpeg (a stand-in that copies its own /proc entries, then becomes
// the real one) is scanned, in fast mode and in the re-encode.
TEST_F(RemoteConversion, SecretsNeverReachAChildsArgumentsOrEnvironment) {
    TempFolder bin("spybin"), log("spylog");
    WriteFile(bin / "ffmpeg", "#!/bin/sh\ncat /proc/$$/cmdline > " + log / "run-$$.args" +
                                  "\ncat /proc/$$/environ > " + log / "run-$$.env" + "\nexec " +
                                  test::RealFFmpeg() + " \"$@\"\n");
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    test::ScopedEnv path("PATH", bin.Path().string());
    test::VendorReply gate;
    gate.require = {{"Authorization", "Bearer s3cret"}, {"Cookie", "sid=c00k1e"}};
    server_.Answer("*", gate);
    WriteFile(out_ / "cookies.txt", "127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tc00k1e\n");
    view_.requests.headers = {"Authorization: Bearer s3cret"};
    view_.requests.cookieFile = out_ / "cookies.txt";
    for (bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast" : "re-encoded");
        view_.fast = fast;
        Convert("/ts/index.m3u8");
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        EXPECT_EQ(dialogs_.boxes[0].text, "Conversion complete!\r\n" + out_ / "output.mp4");
    }
    int runs = 0;
    for (const auto& entry : fs::directory_iterator(log.Path())) {
        const std::string seen = ReadFile(entry.path());
        ++runs;
        for (const char* secret : {"s3cret", "c00k1e"})
            EXPECT_EQ(seen.find(secret), std::string::npos) << entry.path();
    }
    EXPECT_GE(runs, 2 * 2) << "a run at least a conversion, its arguments and environment";
}

// An https origin whose certificate no authority of the system's store signed (the test's own):
// the download is refused with a box that names the address and the certificate's fault, and
// nothing is fetched from it, by the mirror or ffmpeg. Given the test's authority as the program
// gives the system's store, a media file that the mirror leaves to ffmpeg is fetched by ffmpeg,
// and a playlist is not.
TEST(RemoteConversionOverHttps, OnlyATrustedCertificateIsFetchedFrom) {
    test::RealFFmpegOnPath ffmpeg;
    test::VendorServer server(test::SampleHls().root);
    TempFolder out("https out");
    FakeView view;
    view.output = out.Path().string();
    RecordingDialogs dialogs;
    test::EventQueue queue;
    Converter converter(view, dialogs, queue.Poster());
    for (const char* path : {"/ts/index.m3u8", "/ts/seg000.ts"}) {
        SCOPED_TRACE(path);
        dialogs = RecordingDialogs();
        view.input = server.Origin() + path;
        converter.BtnConvertClick();
        ASSERT_TRUE(test::RunToEnd(queue, converter));
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        const std::string& box = dialogs.boxes[0].text;
        EXPECT_EQ(dialogs.boxes[0].kind, MsgKind::Error);
        EXPECT_NE(box.find("no trusted TLS connection to " + view.input + ": "), std::string::npos)
            << box;
        EXPECT_NE(box.find("certificate"), std::string::npos) << box;
        EXPECT_FALSE(fs::exists(out / "output.mp4"));
    }
    EXPECT_TRUE(server.Requests().empty());
    converter.SetTrustedCertificates(server.CaFile());
    dialogs = RecordingDialogs();
    converter.BtnConvertClick();
    ASSERT_TRUE(test::RunToEnd(queue, converter));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Conversion complete!\r\n" + out / "output.mp4");
    EXPECT_GE(server.CountOf("/ts/seg000.ts"), 2) << "the mirror's request and ffmpeg's";
    // A live playlist encrypted with SAMPLE-AES, which the mirror does not record: ffmpeg would
    // fetch its key and segments without checking their certificates, so it does not read it.
    std::string live = SampleAesLive();
    test::VendorReply liveReply;
    liveReply.body = live;
    server.Answer("/aes/index.m3u8", liveReply);
    dialogs = RecordingDialogs();
    view.input = server.Origin() + "/aes/index.m3u8";
    converter.BtnConvertClick();
    ASSERT_TRUE(test::RunToEnd(queue, converter));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    const std::string& box = dialogs.boxes[0].text;
    EXPECT_EQ(box.substr(box.rfind("\r\n") + 2),
              "A playlist over https that the downloader cannot take is not read by ffmpeg "
              "either: it would fetch its segments and keys without checking their certificates.")
        << box;
    EXPECT_EQ(server.CountOf("/aes/enc.key") + server.CountOf("/aes/seg000.ts"), 0);
}

// A master with two variants, English (default) and German audio and English and French
// subtitles, as the command line's --variant, --audio and --subs choose: the MP4 holds the
// tracks asked for, each with its language, the default audio first, each audio told apart by
// its tone and each subtitle track by its cues, at the times they were published for; the box
// names what was left out.
TEST_F(RemoteConversion, TheTracksAskedForOfAMasterComeWithTheirLanguages) {
    struct Track {
        const char* language;
        const char* title;
        double hz;
    };
    struct Subtitles {
        const char* language;
        const char* title;
        const std::vector<test::Cue>* cues;
    };
    const test::HlsMedia& media = test::SampleHls();
    const Track english{"eng", "English", 440}, german{"deu", "Deutsch", 880};
    const Subtitles englishCc{"eng", "English CC", &media.englishCues}, french{"fra",
                                                                               "Fran\xC3\xA7"
                                                                               "ais",
                                                                               &media.frenchCues};
    const std::string add = " under \"Tracks...\" and click Convert again (or give ";
    struct Row {
        const char* name;
        playlist::TrackRequest tracks;
        int height;
        std::vector<Track> audio;
        std::vector<Subtitles> subtitles;
        std::string leftOut;
    } rows[] = {
        {"as before",
         {},
         240,
         {english},
         {},
         "\r\n1 audio track and 2 subtitle tracks of the playlist were left out: Deutsch (de), "
         "English CC (en), Fran\xC3\xA7"
         "ais (fr). To add them, choose them" +
             add + "--audio all --subs all)."},
        {"a smaller variant, all audio, all subtitles",
         {"120p", "all", "all"},
         120,
         {english, german},
         {englishCc, french},
         ""},
        {"German alone, French subtitles",
         {"best", "de", "fr"},
         240,
         {german},
         {french},
         "\r\n1 audio track and 1 subtitle track of the playlist were left out: English (en), "
         "English CC (en). To add them, choose them" +
             add + "--audio all --subs all)."},
        {"both audio, the default first, English subtitles",
         {"240p", "de,en", "en"},
         240,
         {english, german},
         {englishCc},
         "\r\n1 subtitle track of the playlist was left out: Fran\xC3\xA7"
         "ais (fr). To add it, choose it" +
             add + "--subs all)."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        view_.tracks = {Url("/tracks.m3u8"), row.tracks};
        Convert("/tracks.m3u8");
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        EXPECT_EQ(dialogs_.boxes[0].text,
                  "Conversion complete!\r\n" + out_ / "output.mp4" + row.leftOut);
        const fs::path mp4 = out_ / "output.mp4";
        std::vector<test::ProbedStream> streams = test::ProbeStreams(mp4);
        ASSERT_EQ(streams.size(), 1 + row.audio.size() + row.subtitles.size());
        EXPECT_EQ(streams[0].type, "video");
        EXPECT_EQ(streams[0].height, row.height);
        for (std::size_t i = 0; i < row.audio.size(); ++i) {
            const test::ProbedStream& audio = streams[i + 1];
            EXPECT_EQ(audio.type, "audio");
            EXPECT_EQ(audio.language, row.audio[i].language) << i;
            EXPECT_EQ(audio.title, row.audio[i].title) << i;
            EXPECT_EQ(audio.isDefault, i == 0) << i;
            EXPECT_NEAR(test::ToneOf(mp4, static_cast<int>(i)), row.audio[i].hz, 10) << i;
        }
        for (std::size_t i = 0; i < row.subtitles.size(); ++i) {
            const test::ProbedStream& subtitles = streams[1 + row.audio.size() + i];
            EXPECT_EQ(subtitles.type, "subtitle");
            EXPECT_EQ(subtitles.codec, "mov_text");
            EXPECT_EQ(subtitles.language, row.subtitles[i].language) << i;
            EXPECT_EQ(subtitles.title, row.subtitles[i].title) << i;
            // ffmpeg's MP4 muxer enables the first track of each kind.
            EXPECT_EQ(subtitles.isDefault, i == 0) << i;
            EXPECT_EQ(
                test::CueMismatch(test::CuesOf(mp4, static_cast<int>(i)), *row.subtitles[i].cues),
                "")
                << i;
        }
        EXPECT_NEAR(test::MediaDuration(mp4), test::SampleHls().seconds, 0.3);
        EXPECT_TRUE(MirrorGoes("/tracks.m3u8"));
    }
}

// Tracks the master does not have fail the download, naming what it has.
TEST_F(RemoteConversion, TracksTheMasterLacksAreNamed) {
    view_.tracks = {Url("/tracks.m3u8"), {"720p", "default"}};
    Convert("/tracks.m3u8");
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    const std::string& box = dialogs_.boxes[0].text;
    EXPECT_EQ(box.substr(box.rfind("\r\n") + 2),
              "the playlist has no 720p variant (it has 120p, 240p)");
    EXPECT_FALSE(fs::exists(out_ / "output.ts"));
}

// A choice of tracks belongs to its address: another address gets the automatic choice.
TEST_F(RemoteConversion, TracksChosenForOneAddressLeaveAnotherToTheAutomaticChoice) {
    test::VendorReply highOnly;
    highOnly.body =
        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=320x240\n"
        "high/index.m3u8\n";
    server_.Answer("/high-only.m3u8", highOnly);
    struct Row {
        const char* name;
        std::string input;
        int height;
    } rows[] = {{"another address, without 120p", "/high-only.m3u8", 240},
                {"the address of the choice", "/tracks.m3u8", 120}};
    view_.tracks = {Url("/tracks.m3u8"), {"120p", "default"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Convert(row.input);
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        EXPECT_EQ(dialogs_.boxes[0].text.rfind("Conversion complete!\r\n", 0), 0u)
            << dialogs_.boxes[0].text;
        std::vector<test::ProbedStream> streams = test::ProbeStreams(out_ / "output.mp4");
        ASSERT_FALSE(streams.empty());
        EXPECT_EQ(streams[0].height, row.height);
    }
}

// Fast mode is read as each step starts: unticked while the stream arrives, the copy made beside
// the download is not the result, and the conversion after the download re-encodes.
TEST_F(RemoteConversion, FastModeUntickedDuringTheDownloadReEncodes) {
    const std::string playlist = LongTsPlaylist();
    test::VendorReply late;
    late.delayMs = 1500;
    server_.Answer("/long/seg011.ts", late);
    view_.onDownloadProgress = [&] {
        if (view_.downloadProgress.back().segmentsDone >= 6) view_.fast = false;
    };
    Convert(playlist);
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].text, "Conversion complete!\r\n" + out_ / "output.mp4");
    // x264 writes its settings into the stream: the source's say "keyint=25", a re-encode with
    // the default key frame distance "keyint=250".
    EXPECT_NE(ReadFile(out_ / "output.mp4").find("keyint=250"), std::string::npos) << "re-encoded";
    EXPECT_NEAR(test::MediaDuration(out_ / "output.mp4"), 12, 0.2);
    EXPECT_FALSE(fs::exists(out_ / "output.ts"));
}

// ffmpeg is looked up at each use: one that arrives first on the PATH during the download is the
// one that fetches the TS and converts it; when the only one goes away during the download, the
// download fails for want of it.
TEST_F(RemoteConversion, FFmpegIsLookedUpAgainAfterTheDownload) {
    struct Row {
        const char* name;
        bool arrives;  // else it goes away
        std::string status;
    } rows[] = {
        {"one arrives first on the PATH", true, "Conversion complete: " + out_ / "output.mp4"},
        {"the only one goes away", false, "Download failed (exit=-2). No TS written"},
    };
    test::VendorReply late;
    late.delayMs = 1000;
    server_.Answer("/ts/seg005.ts", late);
    view_.fast = false;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder early("early bin");
        // An ffmpeg that notes its arguments, then runs the real one.
        WriteFile(early / "new", "#!/bin/sh\necho \"$*\" >> '" + early / "runs.log" + "'\nexec '" +
                                     test::RealFFmpeg() + "' \"$@\"\n");
        fs::permissions(early / "new", fs::perms::owner_all);
        if (!row.arrives) fs::rename(early / "new", early / "ffmpeg");
        test::ScopedEnv path("PATH", row.arrives
                                         ? early.Path().string() + ":" + platform::GetEnv("PATH")
                                         : early.Path().string());
        view_.onDownloadProgress = [&] {
            if (row.arrives && fs::exists(early / "new"))
                fs::rename(early / "new", early / "ffmpeg");
            if (!row.arrives) fs::remove(early / "ffmpeg");
        };
        Convert("/ts/index.m3u8");
        view_.onDownloadProgress = nullptr;
        EXPECT_EQ(view_.Status(), row.status);
        const std::string runs = fs::exists(early / "runs.log") ? ReadFile(early / "runs.log") : "";
        EXPECT_EQ(runs.find("-f mpegts") != std::string::npos, row.arrives)
            << "the fetch: " << runs;
        EXPECT_EQ(runs.find("libx264") != std::string::npos, row.arrives) << "the conversion";
    }
}

TEST_F(RemoteConversion, StopEndsTheDownloadAndKeepsTheMirror) {
    // The segments are held until after the stop, however late a busy machine makes it.
    TempFolder never("never");
    test::VendorReply held;
    held.waitFor = never / "release";
    for (int i = 0; i < 6; ++i) server_.Answer("/ts/seg00" + std::to_string(i) + ".ts", held);
    view_.onDownloadProgress = [this] { converter_.Stop(); };
    Convert("/ts/index.m3u8");
    EXPECT_EQ(view_.statuses,
              (std::vector<std::string>{"Downloading stream...",
                                        "Stopped. " + KeptMirror("/ts/index.m3u8") + "0.0 MB)"}));
    EXPECT_TRUE(dialogs_.boxes.empty()) << "a stop is neither a failure nor a success";
    EXPECT_TRUE(fs::is_directory(Mirror("/ts/index.m3u8"))) << "kept for the next try";
    EXPECT_FALSE(fs::exists(out_ / "output.ts")) << "ffmpeg did not run";
    ExpectNeverComplete();
}

TEST_F(RemoteConversion, AConvertRemovesMirrorsUnchangedForAWeekButItsOwn) {
    struct Row {
        const char* path;
        int days;  // since its last change
        bool goes;
    } rows[] = {{"/old.m3u8", 8, true}, {"/recent.m3u8", 6, false}, {"/missing.m3u8", 8, false}};
    for (const Row& row : rows) {
        fs::create_directories(Mirror(row.path));
        WriteFile(Mirror(row.path) / "seg00000-00000000.ts", "x");
        fs::last_write_time(Mirror(row.path),
                            fs::file_time_type::clock::now() - std::chrono::hours(24 * row.days));
    }
    // A Convert of another address, which fails: the server has no such playlist.
    Convert("/missing.m3u8");
    EXPECT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_TRUE(test::WaitFor([&] { return !fs::exists(Mirror("/old.m3u8")); }, 10000));
    for (const Row& row : rows) EXPECT_EQ(!fs::exists(Mirror(row.path)), row.goes) << row.path;
}

// Conversions into a folder whose device is full: a small tmpfs, where the test may mount one.
class FullDevice : public ::testing::Test {
protected:
    void SetUp() override {
        if (mount("tmpfs", full_.Path().c_str(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here";
        mounted_ = true;
        view_.output = full_.Path().string();
        // Every byte taken.
        fs::create_directory(full_.Path() / "taken");
        Fill(0);
    }
    // Fills the device but `room` bytes, by one file in a folder of its own.
    void Fill(std::uintmax_t room) {
        struct statvfs device {};
        statvfs(full_.Path().c_str(), &device);
        const std::uintmax_t free = device.f_bavail * device.f_frsize;
        // Without room, written until the device is full.
        const std::uintmax_t size = room == 0 ? 2 * 1024 * 1024 : free - std::min(free, room);
        WriteFile(full_.Path() / "taken/filler", std::string(size, 'x'));
    }
    void TearDown() override {
        if (mounted_) umount2(full_.Path().c_str(), MNT_DETACH);
    }
    std::string Box() const { return dialogs_.boxes.empty() ? "" : dialogs_.boxes.back().text; }

    test::RealFFmpegOnPath ffmpeg_;
    TempFolder full_{"full"};
    bool mounted_ = false;
    FakeView view_;
    RecordingDialogs dialogs_;
    test::EventQueue queue_;
    Converter converter_{view_, dialogs_, queue_.Poster()};
};

// A TS that this run wrote before the device filled up is removed, and the status says so; an
// output.ts of an earlier run that this one never wrote stays as it was.
TEST_F(FullDevice, OnlyATsThatThisRunWroteIsRemoved) {
    test::VendorServer server(test::SampleHls().root, "plain");
    // The mirror: the files of the playlist, each in whole pages, and a page or two for the
    // local playlist. The TS holds about as many bytes as the segments.
    std::uintmax_t mirror = 2 * 4096, segments = 0;
    for (const auto& entry : fs::directory_iterator(test::SampleHls().root / "ts")) {
        mirror += (entry.file_size() + 4095) / 4096 * 4096;
        segments += entry.file_size();
    }
    struct Row {
        const char* name;
        bool earlierTs;
        std::uintmax_t room;  // left free when the conversion starts
        std::string status;
    } rows[] = {
        {"an earlier TS, no room for the download", true, 0,
         "Download failed (exit=-3). No TS written"},
        {"room for the download and half its TS", false, mirror + segments / 2,
         "Download failed (exit=-3). Partial TS removed"},
    };
    view_.fast = false;  // the TS's way: the mirror, then the fetch into the TS
    view_.input = server.Origin() + "/ts/index.m3u8";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(full_ / "taken/filler");
        fs::remove(full_ / "output.ts");
        if (row.earlierTs) WriteFile(full_ / "output.ts", "an earlier download");
        Fill(row.room);
        view_.statuses.clear();
        converter_.BtnConvertClick();
        EXPECT_TRUE(test::RunToEnd(queue_, converter_));
        EXPECT_EQ(view_.Status(), row.status);
        EXPECT_NE(Box().find("No space left on the device of " + full_.Path().string() + "."),
                  std::string::npos)
            << Box();
        if (row.earlierTs)
            EXPECT_EQ(ReadFile(full_ / "output.ts"), "an earlier download");
        else
            EXPECT_FALSE(fs::exists(full_ / "output.ts"));
        fs::remove_all(playlist::MirrorFolder(full_.Path().string(), view_.input));
    }
}

TEST_F(FullDevice, TheBoxNamesTheFullDeviceAndNothingHalfMadeIsLeft) {
    test::VendorServer server(test::SampleHls().root, "plain");
    struct Row {
        const char* name;
        std::string input;
        std::string firstLine;
    } rows[] = {
        {"a local file", test::SampleMedia().ts.string(), "Conversion failed (exit="},
        {"a remote playlist", server.Origin() + "/ts/index.m3u8", "Download failed (exit="},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        view_.input = row.input;
        converter_.BtnConvertClick();
        EXPECT_TRUE(test::RunToEnd(queue_, converter_));
        EXPECT_EQ(Box().rfind(row.firstLine, 0), 0u) << Box();
        EXPECT_NE(Box().find("No space left on the device of " + full_.Path().string() + "."),
                  std::string::npos)
            << Box();
        EXPECT_EQ(Box().find("Fix the network"), std::string::npos) << "not the network's fault";
        EXPECT_EQ(Box().find("Partial TS kept"), std::string::npos) << Box();
        for (const auto& status : view_.statuses)
            EXPECT_NE(status, "Fast mode failed, switching to re-encode...") << "pointless";
        for (const auto& entry : fs::directory_iterator(full_.Path()))
            EXPECT_TRUE(entry.is_directory()) << "half-made file left: " << entry.path();
    }
}

}  // namespace
}  // namespace velmora
