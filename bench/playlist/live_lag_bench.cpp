// Recording lag of a live stream: from a segment's publication on a loopback live origin to its
// bytes on disk, for the program's recording (MirrorPlaylist on the live playlist, as Convert
// runs it) and for yt-dlp with ffmpeg as its downloader, both started together, each on an
// origin of its own publishing the same 2-second segments every 2 seconds in a window of five.
//
//   live_lag_bench [seconds]    (120 when not given)
//
// The program's segments are on disk when they are renamed into the mirror folder (the folder
// is looked at every 5 ms). yt-dlp's ffmpeg writes one TS (NAME.part); a segment is on disk when
// that file has grown to the segment's share of it: the input bytes up to and with it, scaled by
// the final file's size over all input bytes it read (the remux changes the size a little).
// Only segments published after both began, and at least 3 target durations before the end,
// count; one that never reached the disk is counted as missed.

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "bench/Timing.h"
#include "platform/process.h"
#include "playlist/Mirror.h"
#include "tests/support/LiveOrigin.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace velmora;
using bench::Fail;
using bench::Median;

namespace {

constexpr double kSegmentSeconds = 2;

// `seconds` of 640x360 video at 25 fps with audio, in 2-second TS segments.
fs::path MakeSegments(const fs::path& folder, int seconds) {
    fs::create_directories(folder);
    const std::string length = std::to_string(seconds);
    int code = platform::RunChild({{test::RealFFmpeg(),
                                    "-v",
                                    "error",
                                    "-y",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "testsrc2=size=640x360:rate=25:duration=" + length,
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "sine=frequency=440:duration=" + length,
                                    "-c:v",
                                    "libx264",
                                    "-preset",
                                    "ultrafast",
                                    "-b:v",
                                    "1M",
                                    "-g",
                                    "50",
                                    "-pix_fmt",
                                    "yuv420p",
                                    "-c:a",
                                    "aac",
                                    "-f",
                                    "hls",
                                    "-hls_time",
                                    "2",
                                    "-hls_list_size",
                                    "0",
                                    "-hls_segment_filename",
                                    (folder / "seg%03d.ts").string(),
                                    (folder / "index.m3u8").string()},
                                   {},
                                   {},
                                   -1});
    if (code != 0) Fail("making the segments");
    return folder;
}

std::map<int, double> Published(const test::LiveOrigin& origin) {
    std::map<int, double> published;
    for (const auto& event : origin.Log())
        if (event.kind == "published") published[event.sequence] = event.time;
    return published;
}

struct Lags {
    std::vector<double> seconds;
    int missed = 0;
};

// The lag of each segment published in [from, to] that reached the disk at `onDisk`.
Lags LagsOf(const std::map<int, double>& published, const std::map<int, double>& onDisk,
            double from, double to) {
    Lags lags;
    for (const auto& [sequence, time] : published) {
        if (time < from || time > to) continue;
        auto seen = onDisk.find(sequence);
        if (seen == onDisk.end()) {
            ++lags.missed;
        } else {
            lags.seconds.push_back(seen->second - time);
        }
    }
    return lags;
}

void Print(const char* who, const Lags& lags) {
    if (lags.seconds.empty()) {
        std::printf("%-34s no segment reached the disk (%d missed)\n", who, lags.missed);
        return;
    }
    double max = *std::max_element(lags.seconds.begin(), lags.seconds.end());
    std::printf("%-34s %3zu segments  median %.3f s  max %.3f s  missed %d\n", who,
                lags.seconds.size(), Median(lags.seconds), max, lags.missed);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 120;
    test::TempFolder work("livelag");
    std::printf("making %d s of 640x360 video in 2-second segments...\n",
                static_cast<int>(seconds) + 30);
    fs::path segments = MakeSegments(work.Path() / "segments", static_cast<int>(seconds) + 30);

    test::LiveOrigin ours({segments, kSegmentSeconds});
    test::LiveOrigin theirs({segments, kSegmentSeconds});
    const std::string ytFile = (work.Path() / "yt" / "yt.ts").string();
    fs::create_directories(work.Path() / "yt");
    const fs::path out = work.Path() / "velmora";
    fs::create_directories(out);

    const double began = test::WallSeconds();
    std::atomic<bool> stop{false};
    playlist::MirrorResult result;
    std::thread recorder([&] {
        playlist::MirrorRequest request;
        request.url = ours.Url();
        request.outputDir = out.string();
        request.stop = &stop;
        result = playlist::MirrorPlaylist(request);
    });
    int yt = platform::StartChild({{"/usr/bin/yt-dlp", "--downloader", "ffmpeg", "--hls-use-mpegts",
                                    "--no-cache-dir", "-o", ytFile, theirs.Url()},
                                   {},
                                   (work.Path() / "yt.log").string(),
                                   -1});
    if (yt < 0) Fail("starting yt-dlp (Debian's yt-dlp package)");

    // What reached the disk, and when.
    const fs::path mirror = playlist::MirrorFolder(out.string(), ours.Url());
    std::map<int, double> oursOnDisk;
    std::vector<std::pair<double, std::uintmax_t>> ytSizes;  // (time, size) at each change
    const std::string part = ytFile + ".part";
    while (test::WallSeconds() - began < seconds) {
        const double now = test::WallSeconds();
        std::error_code ec;
        for (fs::directory_iterator it(mirror, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (name.rfind("seg", 0) != 0 || name.size() < 13 || it->path().extension() == ".part")
                continue;
            oursOnDisk.emplace(std::stoi(name.substr(3, 10)), now);
        }
        std::uintmax_t size = fs::file_size(part, ec);
        if (!ec && (ytSizes.empty() || ytSizes.back().second != size))
            ytSizes.emplace_back(now, size);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    recorder.join();
    kill(yt, SIGINT);
    waitpid(yt, nullptr, 0);

    // yt-dlp's segments: the ones its ffmpeg was served, in order, as shares of its file.
    std::map<int, double> theirsOnDisk;
    std::vector<std::pair<int, std::uintmax_t>> served;
    std::uintmax_t input = 0;
    for (const auto& event : theirs.Log()) {
        if (event.kind != "served" || event.status != 200) continue;
        input += fs::file_size(theirs.SegmentFile(event.sequence));
        served.emplace_back(event.sequence, input);
    }
    if (!ytSizes.empty() && input > 0) {
        const double scale =
            static_cast<double>(ytSizes.back().second) / static_cast<double>(input);
        for (const auto& [sequence, upTo] : served) {
            for (const auto& [time, size] : ytSizes) {
                if (static_cast<double>(size) >= scale * static_cast<double>(upTo)) {
                    theirsOnDisk.emplace(sequence, time);
                    break;
                }
            }
        }
    }

    const double to = began + seconds - 3 * kSegmentSeconds;
    std::printf("recording lag over %.0f s, 2-second segments (target duration 2 s):\n", seconds);
    Print("Velmora (mirror, 8 transfers)", LagsOf(Published(ours), oursOnDisk, began, to));
    Print("yt-dlp --downloader ffmpeg", LagsOf(Published(theirs), theirsOnDisk, began, to));
    std::printf("Velmora's recording: %d segments, %s\n",
                result.recording ? result.recording->segments : 0,
                result.recording && !result.recording->gaps.empty() ? result.recording->gaps.c_str()
                                                                    : "no gaps");
    return 0;
}
