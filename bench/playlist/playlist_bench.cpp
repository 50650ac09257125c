// A remote playlist to MP4, four ways, side by side, round by round, on one server at a time:
//   fetch template:  ffmpeg's fetch template on the address, then the remux conversion;
//   yt-dlp:          Debian's yt-dlp with 16 fragments at once, into its MP4 (skipped when
//                    yt-dlp is not installed: apt install yt-dlp);
//   Velmora:         Convert on the address, to output.mp4 (behind the emulated link, whose
//                    certificate the program does not trust, its steps one by one);
//   network limit:   the segments fetched by curl, 32 at once, and one remux of their copy.
// The playlist is 4 minutes of 1280x720 video with audio in 120 two-second TS segments, made
// with ffmpeg at the start. Servers: the loopback test server with 100 ms before every answer,
// and pacing every connection at 2 MB/s; nginx behind an emulated link of 40 ms each way and 1%
// loss, the mirror over HTTP/1.1 and over HTTP/2. Medians of the rounds, and whether every MP4
// holds every frame.
// Before that, the peak resident memory of this process while it mirrors a playlist of about
// 1 GB (256 segments of about 4 MiB of random bytes in TS packets).
//
//   playlist_bench [rounds]        everything above
//   playlist_bench ROUNDS convert  only the four ways
//   playlist_bench ROUNDS loopback the four ways on the two loopback servers alone
//   playlist_bench ROUNDS http     only HTTP/1.1 against HTTP/2 through an emulated link
//
// The emulated link needs nginx (apt install nginx-light), yt-dlp its Debian package.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchView.h"
#include "bench/Timing.h"
#include "ffmpeg/FFmpegTool.h"
#include "platform/process.h"
#include "playlist/Mirror.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VendorServer.h"

namespace fs = std::filesystem;
using namespace velmora;

using bench::Fail;
using bench::Median;
using bench::Seconds;

namespace {

void Run(const Command& command) {
    if (platform::RunChild({command, {}, {}, -1}) != 0) Fail(command[0] + " " + command.back());
}

double PeakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024;
}

playlist::MirrorResult Mirror(const std::string& url, const fs::path& out,
                              const std::string& caFile = {}, bool http2 = true,
                              decltype(playlist::MirrorRequest::feed) feed = {}) {
    playlist::MirrorRequest request;
    request.url = url;
    request.outputDir = out.string();
    request.transfers.caFile = caFile;
    request.transfers.http2 = http2;
    request.feed = std::move(feed);

    playlist::MirrorResult result = playlist::MirrorPlaylist(request);
    if (!result.ok()) Fail("mirror: " + result.failure);
    return result;
}

// 256 segments that are one file of about 4 MiB under 256 names: MPEG-TS null packets (PID
// 0x1FFF) of random bytes, which the mirror's media check takes for TS.
void MakeLargePlaylist(const fs::path& site) {
    fs::create_directories(site / "large");
    // Written a packet at a time, so that this process never holds the whole blob.
    std::ofstream blob(site / "large/blob.bin", std::ios::binary);
    std::mt19937 random(1);
    std::string packet(188, '\0');
    packet.replace(0, 4, "\x47\x1f\xff\x10");
    for (int i = 0; i < 22310; ++i) {
        for (std::size_t b = 4; b < packet.size(); ++b) packet[b] = static_cast<char>(random());
        blob.write(packet.data(), static_cast<std::streamsize>(packet.size()));
    }
    blob.close();
    std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    for (int i = 0; i < 256; ++i) {
        std::string name = "s" + std::to_string(i) + ".ts";
        fs::create_symlink("blob.bin", site / "large" / name);
        text += "#EXTINF:2.0,\n" + name + "\n";
    }
    test::WriteFile(site / "large/index.m3u8", text + "#EXT-X-ENDLIST\n");
}

// clang-format off
void MakeHls(const fs::path& site) {
    fs::create_directories(site / "hls");
    Run({test::RealFFmpeg(), "-v", "error", "-y",
         "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25",
         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "240",
         "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "2500k", "-maxrate", "2500k",
         "-bufsize", "5000k", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0",
         "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k",
         "-f", "hls", "-hls_time", "2", "-hls_list_size", "0", "-hls_playlist_type", "vod",
         "-hls_segment_filename", (site / "hls/seg%03d.ts").string(),
         (site / "hls/index.m3u8").string()});
}
// clang-format on

// The first 30 segments of the playlist as hls/short.m3u8.
std::string MakeShortPlaylist(const fs::path& site) {
    std::string text = test::ReadFile(site / "hls/index.m3u8");
    std::size_t end = 0;
    for (int i = 0; i < 30; ++i) end = text.find(".ts\n", end) + 4;
    test::WriteFile(site / "hls/short.m3u8", text.substr(0, end) + "#EXT-X-ENDLIST\n");
    return "/hls/short.m3u8";
}

// The mirror over HTTP/1.1 (a connection for each transfer), over HTTP/2 with its streams on one
// connection, and over HTTP/2 with a connection for each transfer, against nginx behind an
// emulated link.
void CompareHttpVersions(const fs::path& site, const fs::path& out, int rounds) {
    const std::string path = MakeShortPlaylist(site);
    struct Link {
        const char* name;
        test::LinkSettings settings;
    } links[] = {{"no delay", {}},
                 {"40 ms each way", {40, 0, 0}},
                 {"40 ms each way, 1% loss", {40, 0.01, 0}},
                 {"every connection at 2 MB/s", {0, 0, 2000000}}};
    std::printf(
        "\n30 segments through an emulated link, the mirror alone:\n"
        "| link | HTTP/1.1 | HTTP/2, one connection | HTTP/2, a connection each |\n"
        "| --- | --- | --- | --- |\n");
    for (const Link& link : links) {
        test::LinkOrigin origin(site, link.settings);
        const std::string url = origin.Origin() + path;
        struct Mode {
            bool http2, multiplex;
        } modes[] = {{false, false}, {true, true}, {true, false}};
        std::vector<double> times[3];
        std::string failures[3];
        for (int i = 0; i < rounds; ++i) {
            for (int m = 0; m < 3; ++m) {
                static_cast<void>(playlist::DeleteMirror(out.string(), url));
                playlist::MirrorRequest request;
                request.url = url;
                request.outputDir = out.string();
                request.transfers.caFile = origin.CaFile();
                request.transfers.http2 = modes[m].http2;
                request.transfers.multiplex = modes[m].multiplex;
                playlist::MirrorResult result;
                times[m].push_back(Seconds([&] { result = playlist::MirrorPlaylist(request); }));
                if (!result.ok()) failures[m] = "failed: " + result.failure;
            }
        }
        std::printf("| %s |", link.name);
        for (int m = 0; m < 3; ++m) {
            if (failures[m].empty())
                std::printf(" %.2f s |", Median(times[m]));
            else
                std::printf(" %s |", failures[m].c_str());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
}

// The peak resident memory of this process while it mirrors about 1 GB.
void MeasureMemory(const fs::path& site, const fs::path& out, const test::VendorServer& server) {
    MakeLargePlaylist(site);
    const double before = PeakResidentMiB();
    const std::string large = server.Origin() + "/large/index.m3u8";
    const double largeSeconds = Seconds([&] { Mirror(large, out); });
    std::printf(
        "mirror of 1 GiB (256 x 4 MiB): %.1f s, peak resident memory %.1f MiB "
        "(%.1f MiB before)\n",
        largeSeconds, PeakResidentMiB(), before);
    static_cast<void>(playlist::DeleteMirror(out.string(), large));
}

// The video frames of a media file, by counting its packets.
long VideoFrames(const fs::path& file) {
    test::TempFolder probe("frames");
    const int code = platform::RunChild(
        {{"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
          "stream=nb_read_packets", "-of", "csv=p=0", file.string()},
         {},
         probe / "count.txt",
         -1});
    if (code != 0) return -1;
    return std::stol(test::ReadFile(probe / "count.txt"));
}

// The frames of a playlist made by MakeHls: 25 a second.
long FrameCount(const fs::path& playlist) {
    std::istringstream text(test::ReadFile(playlist));
    double seconds = 0;
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("#EXTINF:", 0) == 0) seconds += std::stod(line.substr(8));
    }
    return std::lround(seconds * 25);
}

// A server of the comparison: where the playlist is, and for the emulated link the CA that its
// certificate needs and whether the mirror takes HTTP/2.
struct Server {
    std::string name;
    std::string url;
    std::string caFile{};
    bool http2 = true;
};

// The remote playlist made into an MP4 four ways on one server, round by round: the fetch
// template and the remux; yt-dlp; Velmora; and the network's own limit, the segments fetched by
// curl 32 at once (the most transfers the mirror runs) and one remux of their local copy. Each
// MP4's video frames are counted.
class Comparison {
public:
    Comparison(fs::path site, fs::path out) : site_(std::move(site)), out_(std::move(out)) {}

    void PrintHeader() const {
        std::printf(
            "| server | fetch template + remux | yt-dlp | Velmora (mirror alone) | network limit | "
            "yt-dlp / Velmora | Velmora / limit | every frame |\n"
            "| --- | --- | --- | --- | --- | --- | --- | --- |\n");
    }

    void Row(const Server& server, int rounds) {
        std::vector<double> fetch, peer, velmora, mirrorOnly, limit;
        std::string wrong;  // the ways whose MP4 lacks frames, with their counts
        auto check = [&](const char* way, const fs::path& mp4) {
            const long frames = VideoFrames(mp4);
            if (frames != frames_)
                wrong +=
                    std::string(wrong.empty() ? "" : ", ") + way + " " + std::to_string(frames);
        };
        for (int i = 0; i < rounds; ++i) {
            fetch.push_back(Seconds([&] { FetchTemplate(server); }));
            check("fetch template", out_ / "output.mp4");
            if (ytdlp_) {
                peer.push_back(Seconds([&] { YtDlp(server); }));
                check("yt-dlp", out_ / "yt-dlp.mp4");
            }
            static_cast<void>(playlist::DeleteMirror(out_.string(), server.url));
            fs::remove(out_ / "output.mp4");
            velmora.push_back(Seconds([&] { mirrorOnly.push_back(Velmora(server)); }));
            check("Velmora", out_ / "output.mp4");
            limit.push_back(NetworkLimit(server));
            check("limit", out_ / "limit.mp4");
        }
        const double peerTime = ytdlp_ ? Median(peer) : 0;
        std::printf("| %s | %.2f s | %.2f s | %.2f s (%.2f s) | %.2f s | %.2fx | %.2f | %s |\n",
                    server.name.c_str(), Median(fetch), peerTime, Median(velmora),
                    Median(mirrorOnly), Median(limit), peerTime / Median(velmora),
                    Median(velmora) / Median(limit),
                    (wrong.empty() ? "yes, " + std::to_string(frames_) : "NO: " + wrong).c_str());
        std::fflush(stdout);
    }

private:
    void FetchTemplate(const Server& server) {
        Run(CmdFetchToTs(ffmpeg_, server.url, out_ / "output.ts"));
        Run(CmdRemuxFile(ffmpeg_, out_ / "output.ts", out_ / "output.mp4"));
    }

    void YtDlp(const Server& server) {
        fs::remove(out_ / "yt-dlp.mp4");
        Run({"yt-dlp", "--quiet", "--no-progress", "--no-check-certificates",
             "--concurrent-fragments", "16", "--output", out_ / "yt-dlp.mp4", server.url});
    }

    // Convert on the address; returns when its transfers ended, counted from the start. Behind
    // the emulated link, whose certificate the program does not trust, the same steps are run
    // one by one: the mirror with the link's CA and the remux of its segments as they land.
    double Velmora(const Server& server) {
        const auto start = std::chrono::steady_clock::now();
        if (server.caFile.empty()) {
            view_.input = server.url;
            view_.output = out_.string();
            converter_.BtnConvertClick();
            queue_.RunUntil([&] { return !view_.running; }, 24 * 3600 * 1000);
            return std::chrono::duration<double>(view_.lastDownloadReport - start).count();
        }
        std::thread remux;
        auto follow = [&](const playlist::PlaylistLength&) {
            auto feed = std::make_shared<playlist::SegmentFeed>();
            remux = std::thread([this, feed] {
                platform::ProcessRequest pass;
                pass.args = CmdRemuxTsStream(ffmpeg_, out_ / "output.mp4");
                pass.inputFiles = [feed] { return feed->Next(); };
                if (platform::RunChild(pass) != 0) Fail("the remux of the landing segments");
            });
            return feed;
        };
        Mirror(server.url, out_, server.caFile, server.http2, follow);
        const double transfers =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!remux.joinable()) Fail("the playlist was not handed on as it landed");
        remux.join();
        return transfers;
    }

    // The segments fetched with curl, 32 at once over HTTP/1.1, and one remux of their copy.
    double NetworkLimit(const Server& server) {
        const fs::path copy = out_ / "limit";
        fs::remove_all(copy);
        fs::create_directories(copy);
        const std::string base = server.url.substr(0, server.url.rfind('/') + 1);
        Command curl{"curl",           "-s", "-f",           "--http1.1",  "--parallel",
                     "--parallel-max", "32", "--output-dir", copy.string()};
        if (!server.caFile.empty()) curl.insert(curl.end(), {"--cacert", server.caFile});
        std::istringstream playlist(test::ReadFile(SitePlaylist()));
        for (std::string line; std::getline(playlist, line);) {
            if (!line.empty() && line[0] != '#') curl.insert(curl.end(), {base + line, "-o", line});
        }
        fs::copy_file(SitePlaylist(), copy / "index.m3u8");
        return Seconds([&] {
            Run(curl);
            Run(CmdRemuxPlaylist(ffmpeg_, copy / "index.m3u8", out_ / "limit.mp4"));
        });
    }

    fs::path SitePlaylist() const { return site_ / "hls/index.m3u8"; }

    fs::path site_, out_;
    long frames_ = FrameCount(SitePlaylist());
    const std::string ffmpeg_ = test::RealFFmpeg();
    const bool ytdlp_ = platform::RunChild({{"yt-dlp", "--version"}, {}, "/dev/null", -1}) == 0;
    bench::BenchView view_;
    bench::NoDialogs dialogs_;
    test::EventQueue queue_;
    Converter converter_{view_, dialogs_, queue_.Poster()};
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::stoi(argv[1]) : 3;
    const std::string only = argc > 2 ? argv[2] : "";
    test::TempFolder site("bench-site");
    test::TempFolder out("bench-out");
    test::VendorServer server(site.Path(), "plain");
    if (only == "http") {
        MakeHls(site.Path());
        CompareHttpVersions(site.Path(), out.Path(), rounds);
        return 0;
    }

    if (only != "convert" && only != "loopback") MeasureMemory(site.Path(), out.Path(), server);

    std::printf("making the 4-minute 1280x720 playlist...\n");
    std::fflush(stdout);
    MakeHls(site.Path());
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(site.Path() / "hls"))
        bytes += entry.file_size();
    std::printf("120 segments, %.1f MB\n\n", static_cast<double>(bytes) / 1e6);

    test::VendorReply late, paced;
    late.delayMs = 100;
    paced.rate = 2000000;
    Comparison comparison{site.Path(), out.Path()};
    comparison.PrintHeader();
    for (const auto& [name, reply] : {std::pair{"100 ms before every answer", late},
                                      std::pair{"every connection at 2 MB/s", paced}}) {
        server.Answer("*", reply);
        comparison.Row({name, server.Origin() + "/hls/index.m3u8"}, rounds);
    }
    server.Answer("*", {});
    if (only == "loopback") return 0;
    test::LinkOrigin lossy(site.Path(), {40, 0.01, 0});
    for (bool http2 : {false, true}) {
        comparison.Row(
            {http2 ? "40 ms each way, 1% loss, HTTP/2" : "40 ms each way, 1% loss, HTTP/1.1",
             lossy.Origin() + "/hls/index.m3u8", lossy.CaFile(), http2},
            rounds);
    }
    return 0;
}
