// A DASH manifest to MP4, side by side, round by round, on one server at a time:
//   ffmpeg:         ffmpeg's DASH reader on the address, into an MP4 (what an .mpd address got
//                   before the mirror read manifests; on the loopback server only);
//   yt-dlp:         Debian's yt-dlp with 16 fragments at once, into its MP4;
//   Velmora:        Convert on the address, to output.mp4 (behind the emulated link, whose
//                   certificate the program does not trust: the mirror with its CA, then the
//                   remux of the local master);
//   network limit:  every file of the manifest fetched by curl, 32 at once, and ffmpeg on the
//                   local copy of the manifest.
// The manifest: 4 minutes of 1280x720 video and AAC audio in adaptation sets of their own, in
// 2-second segments over a SegmentTimeline, made by ffmpeg's DASH muxer at the start. Servers:
// the loopback test server with 100 ms before every answer, and nginx behind an emulated link
// of 40 ms each way and 1% loss. Medians of the rounds, and whether every MP4 holds every frame.
//
//   dash_bench [rounds]

#include <chrono>
#include <cstdio>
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

constexpr long kFrames = 240 * 25;

void Run(const Command& command) {
    if (platform::RunChild({command, {}, {}, -1}) != 0) Fail(command[0] + " " + command.back());
}

// clang-format off
void MakeDash(const fs::path& site) {
    fs::create_directories(site / "dash");
    Run({test::RealFFmpeg(), "-v", "error", "-y",
         "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25",
         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "240",
         "-map", "0:v", "-map", "1:a",
         "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "2500k", "-maxrate", "2500k",
         "-bufsize", "5000k", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0",
         "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k",
         "-adaptation_sets", "id=0,streams=v id=1,streams=a",
         "-f", "dash", "-seg_duration", "2", "-use_template", "1", "-use_timeline", "1",
         (site / "dash/m.mpd").string()});
}
// clang-format on

// The video frames of a media file, by counting its packets; -1 when it cannot be read.
long VideoFrames(const fs::path& file) {
    test::TempFolder probe("frames");
    const int code = platform::RunChild(
        {{"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
          "stream=nb_read_packets", "-of", "csv=p=0", file.string()},
         {},
         probe / "count.txt",
         -1});
    return code == 0 ? std::stol(test::ReadFile(probe / "count.txt")) : -1;
}

struct Server {
    std::string name;
    std::string url;
    std::string caFile{};  // the emulated link's
};

class Comparison {
public:
    Comparison(fs::path site, fs::path out) : site_(std::move(site)), out_(std::move(out)) {}

    void Row(const Server& server, int rounds) {
        std::vector<double> reader, peer, velmora, mirrorOnly, limit;
        std::string wrong;
        auto check = [&](const char* way, const fs::path& mp4) {
            const long frames = VideoFrames(mp4);
            if (frames != kFrames) wrong += std::string(" ") + way + " " + std::to_string(frames);
        };
        for (int i = 0; i < rounds; ++i) {
            if (server.caFile.empty()) {
                fs::remove(out_ / "ffmpeg.mp4");
                reader.push_back(Seconds([&] {
                    Run({ffmpeg_, "-v", "error", "-y", "-i", server.url, "-c", "copy",
                         (out_ / "ffmpeg.mp4").string()});
                }));
                check("ffmpeg", out_ / "ffmpeg.mp4");
            }
            fs::remove(out_ / "yt-dlp.mp4");
            peer.push_back(Seconds([&] {
                Run({"yt-dlp", "--quiet", "--no-progress", "--no-check-certificates",
                     "--concurrent-fragments", "16", "--output", out_ / "yt-dlp.mp4", server.url});
            }));
            check("yt-dlp", out_ / "yt-dlp.mp4");
            static_cast<void>(playlist::DeleteMirror(out_.string(), server.url));
            fs::remove(out_ / "output.mp4");
            velmora.push_back(Seconds([&] { mirrorOnly.push_back(Velmora(server)); }));
            check("Velmora", out_ / "output.mp4");
            limit.push_back(NetworkLimit(server));
            check("limit", out_ / "limit.mp4");
        }
        char readerTime[32] = "-";
        if (!reader.empty()) std::snprintf(readerTime, sizeof readerTime, "%.2f s", Median(reader));
        std::printf("| %s | %s | %.2f s | %.2f s (%.2f s) | %.2f s | %.2fx | %.2f | %s |\n",
                    server.name.c_str(), readerTime, Median(peer), Median(velmora),
                    Median(mirrorOnly), Median(limit), Median(peer) / Median(velmora),
                    Median(velmora) / Median(limit),
                    wrong.empty() ? "yes" : ("NO:" + wrong).c_str());
        std::fflush(stdout);
    }

private:
    // Convert on the address; returns when its transfers ended, counted from the start.
    double Velmora(const Server& server) {
        const auto start = std::chrono::steady_clock::now();
        if (server.caFile.empty()) {
            view_.input = server.url;
            view_.output = out_.string();
            converter_.BtnConvertClick();
            queue_.RunUntil([&] { return !view_.running; }, 24 * 3600 * 1000);
            return std::chrono::duration<double>(view_.lastDownloadReport - start).count();
        }
        playlist::MirrorRequest request;
        request.url = server.url;
        request.outputDir = out_.string();
        request.transfers.caFile = server.caFile;
        const playlist::MirrorResult result = playlist::MirrorPlaylist(request);
        if (!result.ok()) Fail("mirror: " + result.failure);
        const double transfers =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Run(CmdRemuxPlaylist(ffmpeg_, result.localPlaylist, out_ / "output.mp4"));
        return transfers;
    }

    // Every file of the manifest fetched by curl, 32 at once over HTTP/1.1, and ffmpeg on the
    // local copy of the manifest.
    double NetworkLimit(const Server& server) {
        const fs::path copy = out_ / "limit";
        fs::remove_all(copy);
        fs::create_directories(copy);
        const std::string base = server.url.substr(0, server.url.rfind('/') + 1);
        Command curl{"curl",           "-s", "-f",           "--http1.1",  "--parallel",
                     "--parallel-max", "32", "--output-dir", copy.string()};
        if (!server.caFile.empty()) curl.insert(curl.end(), {"--cacert", server.caFile});
        for (const auto& entry : fs::directory_iterator(site_ / "dash")) {
            const std::string name = entry.path().filename().string();
            if (name != "m.mpd") curl.insert(curl.end(), {base + name, "-o", name});
        }
        fs::copy_file(site_ / "dash/m.mpd", copy / "m.mpd");
        return Seconds([&] {
            Run(curl);
            Run({ffmpeg_, "-v", "error", "-y", "-i", (copy / "m.mpd").string(), "-c", "copy",
                 (out_ / "limit.mp4").string()});
        });
    }

    fs::path site_, out_;
    const std::string ffmpeg_ = test::RealFFmpeg();
    bench::BenchView view_;
    bench::NoDialogs dialogs_;
    test::EventQueue queue_;
    Converter converter_{view_, dialogs_, queue_.Poster()};
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::stoi(argv[1]) : 3;
    test::TempFolder site("dash-site");
    test::TempFolder out("dash-out");
    std::printf("making the 4-minute 1280x720 manifest...\n");
    std::fflush(stdout);
    MakeDash(site.Path());
    test::VendorServer server(site.Path(), "plain");
    test::VendorReply late;
    late.delayMs = 100;
    server.Answer("*", late);
    Comparison comparison{site.Path(), out.Path()};
    std::printf(
        "| server | ffmpeg's DASH reader | yt-dlp | Velmora (mirror alone) | network limit | "
        "yt-dlp / Velmora | Velmora / limit | every frame |\n"
        "| --- | --- | --- | --- | --- | --- | --- | --- |\n");
    comparison.Row({"100 ms before every answer", server.Origin() + "/dash/m.mpd"}, rounds);
    test::LinkOrigin lossy(site.Path(), {40, 0.01, 0});
    comparison.Row({"40 ms each way, 1% loss", lossy.Origin() + "/dash/m.mpd", lossy.CaFile()},
                   rounds);
    return 0;
}
