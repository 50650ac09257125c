// A remote playlist to MP4, three ways, side by side against one loopback HTTP test server:
//   fetch template:  ffmpeg's fetch template on the address, then the remux conversion;
//   yt-dlp:          Debian's yt-dlp with 16 fragments at once, into its MP4 (skipped when
//                    yt-dlp is not installed: apt install yt-dlp);
//   mirror:          the program's own steps, Converter's DownloadStream (MirrorPlaylist with
//                    its 8 transfers, the fetch template on the local playlist) and ConvertFile
//                    (the same remux).
// The playlist is 4 minutes of 1280x720 video with audio in 120 two-second TS segments, made
// with ffmpeg at the start. The server runs once with 100 ms before every answer and once
// pacing every connection at 2 MB/s; paced, the mirror also runs with 12 transfers, which the
// program does not use, through the same steps called one by one. Medians of the rounds, and
// whether both output.ts agree.
// Before that, the peak resident memory of this process while it mirrors a playlist of about
// 1 GB (256 segments of about 4 MiB of random bytes in TS packets).
//
//   playlist_bench [rounds]        everything above
//   playlist_bench ROUNDS http     only HTTP/1.1 against HTTP/2 through an emulated link

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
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

void Check(const RunOutcome& outcome, const std::string& what) {
    if (outcome.code != 0)
        Fail(what + " (exit=" + std::to_string(outcome.code) + ") " + outcome.missing);
}

double PeakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024;
}

playlist::MirrorResult Mirror(const std::string& url, const fs::path& out,
                              int parallel = playlist::kParallelTransfers,
                              const std::string& caFile = {}) {
    playlist::MirrorRequest request;
    request.url = url;
    request.outputDir = out.string();
    request.parallel = parallel;
    request.caFile = caFile;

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
                request.caFile = origin.CaFile();
                request.http2 = modes[m].http2;
                request.multiplex = modes[m].multiplex;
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

    MakeLargePlaylist(site.Path());
    const double before = PeakResidentMiB();
    const std::string large = server.Origin() + "/large/index.m3u8";
    const double largeSeconds = Seconds([&] { Mirror(large, out.Path()); });
    std::printf(
        "mirror of 1 GiB (256 x 4 MiB): %.1f s, peak resident memory %.1f MiB "
        "(%.1f MiB before)\n",
        largeSeconds, PeakResidentMiB(), before);
    static_cast<void>(playlist::DeleteMirror(out.Path().string(), large));

    std::printf("making the 4-minute 1280x720 playlist...\n");
    std::fflush(stdout);
    MakeHls(site.Path());
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(site.Path() / "hls"))
        bytes += entry.file_size();
    std::printf("120 segments, %.1f MB\n\n", static_cast<double>(bytes) / 1e6);

    const std::string ffmpeg = test::RealFFmpeg();
    const std::string url = server.Origin() + "/hls/index.m3u8";
    const std::string ts = out / "output.ts";
    const std::string mp4 = out / "output.mp4";
    bench::BenchView view;
    bench::NoDialogs dialogs;
    test::EventQueue queue;
    Converter converter(view, dialogs, queue.Poster());
    test::VendorReply late, paced;
    late.delayMs = 100;
    paced.rate = 2000000;
    struct Setting {
        const char* name;
        test::VendorReply reply;
        int parallel;  // transfers at once
    } settings[] = {{"100 ms before every answer", late, playlist::kParallelTransfers},
                    {"every connection at 2 MB/s", paced, playlist::kParallelTransfers},
                    {"every connection at 2 MB/s", paced, 12}};

    const bool ytdlp = platform::RunChild({{"yt-dlp", "--version"}, {}, "/dev/null", -1}) == 0;
    std::printf(
        "| server | transfers at first | fetch template + remux | yt-dlp | mirror + fetch template "
        "+ remux (mirror alone) | ratio to fetch template | ratio to yt-dlp | same output.ts |\n"
        "| --- | --- | --- | --- | --- | --- | --- | --- |\n");
    for (const Setting& setting : settings) {
        server.Answer("*", setting.reply);
        std::vector<double> direct, mirrored, mirrorOnly, peer;
        bool same = true;
        for (int i = 0; i < rounds; ++i) {
            if (ytdlp) {
                fs::remove(out / "yt-dlp.mp4");
                peer.push_back(Seconds([&] {
                    Run({"yt-dlp", "--quiet", "--no-progress", "--concurrent-fragments", "16",
                         "--output", out / "yt-dlp.mp4", url});
                }));
            }
            direct.push_back(Seconds([&] {
                Run(CmdFetchToTs(ffmpeg, url, ts));
                Run(CmdRemuxFile(ffmpeg, ts, mp4));
            }));
            const std::string fetched = test::ReadFile(ts);
            static_cast<void>(playlist::DeleteMirror(out.Path().string(), url));
            mirrored.push_back(Seconds([&] {
                if (setting.parallel == playlist::kParallelTransfers) {
                    const auto start = std::chrono::steady_clock::now();
                    Check(bench::Await(queue,
                                       [&](Converter::Done done) {
                                           converter.DownloadStream(url, ts, done);
                                       }),
                          "DownloadStream");
                    mirrorOnly.push_back(
                        std::chrono::duration<double>(view.lastDownloadReport - start).count());
                    Check(bench::Await(
                              queue,
                              [&](Converter::Done done) { converter.ConvertFile(ts, mp4, done); }),
                          "ConvertFile");
                    return;
                }
                std::string local;
                mirrorOnly.push_back(Seconds(
                    [&] { local = Mirror(url, out.Path(), setting.parallel).localPlaylist; }));
                Run(CmdFetchToTs(ffmpeg, local, ts));
                Run(CmdRemuxFile(ffmpeg, ts, mp4));
            }));
            same = same && test::ReadFile(ts) == fetched;
        }
        const double peerTime = ytdlp ? Median(peer) : 0;
        std::printf("| %s | %d | %.2f s | %.2f s | %.2f s (%.2f s) | %.2fx | %.2fx | %s |\n",
                    setting.name, setting.parallel, Median(direct), peerTime, Median(mirrored),
                    Median(mirrorOnly), Median(direct) / Median(mirrored),
                    peerTime / Median(mirrored), same ? "yes" : "NO");
        std::fflush(stdout);
    }
    return 0;
}
