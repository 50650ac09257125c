// Converts one 2-minute 720p HLS input through ConvertFile (ffmpeg's progress read, the stop
// flag watched) and through the bare ffmpeg command, alternately, and prints the median times
// and their ratio.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchView.h"
#include "bench/Timing.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

// Times one conversion; a failed one ends the benchmark.
double TimeConversion(const std::function<int()>& convert) {
    int code = 0;
    // Seconds hands back only the elapsed time, so the exit code leaves the lambda through the
    // captured `code`. It is checked after the clock has stopped, and a failed run never adds a
    // figure to the medians.
    double seconds = bench::Seconds([&] { code = convert(); });
    if (code != 0) bench::Fail("a conversion (exit=" + std::to_string(code) + ")");
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    std::string ffmpeg = FindFFmpeg();
    if (ffmpeg.empty()) {
        std::fprintf(stderr, "ffmpeg not found\n");
        return 1;
    }
    fs::path dir = fs::temp_directory_path() / "velmora-conversion-bench";
    fs::create_directories(dir / "hls");
    fs::path playlist = dir / "hls/index.m3u8";
    // The input stays in the temporary folder and later runs reuse it, so after a change to the
    // arguments below the folder must be deleted for them to take effect.
    if (!fs::exists(playlist)) {
        std::printf("making a 2-minute 720p HLS input...\n");
        // At 30 frames a second, `-g 60` puts a keyframe at least every 2 s, so segments can be
        // cut at the 4 s asked for: 120 / 4 gives about 30. A list size of 0 keeps them all in the
        // playlist; ffmpeg's default would keep only the last few.
        int code = platform::RunChild({{ffmpeg,
                                        "-y",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "testsrc2=size=1280x720:rate=30",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "sine=frequency=440:sample_rate=48000",
                                        "-t",
                                        "120",
                                        "-c:v",
                                        "libx264",
                                        "-preset",
                                        "ultrafast",
                                        "-g",
                                        "60",
                                        "-c:a",
                                        "aac",
                                        "-f",
                                        "hls",
                                        "-hls_time",
                                        "4",
                                        "-hls_list_size",
                                        "0",
                                        playlist.string()},
                                       {},
                                       {},
                                       -1});
        if (code != 0) return 1;
    }
    std::string output = (dir / "out.mp4").string();
    bench::BenchView view;
    bench::NoDialogs dialogs;
    test::EventQueue queue;
    // Declared after the view, dialogs and queue it is given, so it is destroyed before them.
    Converter converter(view, dialogs, queue.Poster());
    std::vector<double> bare, ours;
    auto runBare = [&] {
        bare.push_back(TimeConversion([&] {
            platform::ProcessRequest bareRun;
            bareRun.args = CmdRemuxPlaylist(ffmpeg, playlist.string(), output);
            // parent_path() yields no trailing slash, hence the one added here.
            bareRun.workDir = playlist.parent_path().string() + "/";
            return platform::RunChild(bareRun);
        }));
    };
    auto runOurs = [&] {
        ours.push_back(TimeConversion([&] {
            // ConvertFile reports its result through `done`; Await turns that into a plain return
            // value, so both sides can be timed by the same function.
            return bench::Await(queue,
                                [&](Converter::Done done) {
                                    converter.ConvertFile(playlist.string(), output, done);
                                })
                .code;
        }));
    };
    // Alternate which one goes first, so that neither always finds a warm cache.
    for (int i = 0; i < rounds; ++i) {
        // With the default 5 rounds, bare ffmpeg leads in rounds 0, 2 and 4 and ConvertFile in 1
        // and 3.
        if (i % 2 == 0) {
            runBare();
            runOurs();
        } else {
            runOurs();
            runBare();
        }
    }
    // A ratio of the two medians, not a median of per-round ratios: 2.03 s against 2.00 s gives
    // 1.015, within the goal. The goal is only printed; missing it leaves the exit status at 0.
    double ratio = bench::Median(ours) / bench::Median(bare);
    std::printf(
        "rounds: %d\nbare ffmpeg median: %.3f s\nConvertFile median: %.3f s\n"
        "ratio: %.3f (goal: at most 1.02)\n",
        rounds, bench::Median(bare), bench::Median(ours), ratio);
    return 0;
}
