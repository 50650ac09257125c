// A batch of eight items, each a 30-second 1280x720 MPEG-TS in a folder of its own, converted by
// Converter's batch (items side by side, one for each core) and by the same ffmpeg commands run
// two at a time with `xargs -P2`, alternately; once as stream copies (fast mode) and once as
// re-encodes. Prints the median times and their ratio.
//
//   batch_bench [rounds]

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchView.h"
#include "bench/Timing.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

constexpr int kItems = 8;

// The bench view with a root and an output folder, in copy or re-encode mode.
class BatchView : public bench::BenchView {
public:
    std::string RootText() const override { return root; }
    std::string OutputText() const override { return output; }
    bool FastMode() const override { return fast; }
    void SetStatus(const std::string& text) override { status = text; }

    std::string root, output, status;
    bool fast = true;
};

void MakeItems(const std::string& ffmpeg, const fs::path& root) {
    fs::path first = root / "item0/local.ts";
    if (fs::exists(first)) return;
    std::printf("making eight 30-second 720p items...\n");
    fs::create_directories(first.parent_path());
    int code = platform::RunChild({{ffmpeg,        "-y",
                                    "-f",          "lavfi",
                                    "-i",          "testsrc2=size=1280x720:rate=30",
                                    "-f",          "lavfi",
                                    "-i",          "sine=frequency=440:sample_rate=48000",
                                    "-t",          "30",
                                    "-c:v",        "libx264",
                                    "-preset",     "ultrafast",
                                    "-g",          "60",
                                    "-c:a",        "aac",
                                    "-f",          "mpegts",
                                    first.string()},
                                   {},
                                   {},
                                   -1});
    if (code != 0) bench::Fail("making the items");
    for (int i = 1; i < kItems; ++i) {
        fs::path item = root / ("item" + std::to_string(i));
        fs::create_directories(item);
        fs::copy_file(first, item / "local.ts", fs::copy_options::overwrite_existing);
    }
}

// The commands the batch runs for each item, two at a time through xargs.
double TimeXargs(const std::string& ffmpeg, const fs::path& root, const fs::path& out, bool fast) {
    fs::path list = out / "commands.txt";
    {
        std::ofstream commands(list);
        for (int i = 0; i < kItems; ++i) {
            std::string in = (root / ("item" + std::to_string(i)) / "local.ts").string();
            std::string mp4 = (out / ("item" + std::to_string(i) + ".mp4")).string();
            Command command = fast ? CmdRemuxFile(ffmpeg, in, mp4) : CmdEncodeFile(ffmpeg, in, mp4);
            std::string line;
            for (const auto& arg : command) line += "'" + arg + "' ";
            commands << line << "\n";
        }
    }
    return bench::Seconds([&] {
        Command xargs = {"sh", "-c",
                         "xargs -d '\\n' -P2 -I{} sh -c {} < '" + list.string() + "' 2>/dev/null"};
        if (platform::RunChild({xargs, {}, {}, -1}) != 0) bench::Fail("xargs");
    });
}

double TimeBatch(Converter& converter, BatchView& view, test::EventQueue& queue) {
    return bench::Seconds([&] {
        converter.BtnBatchClick();
        queue.RunUntil([&] { return !converter.Busy(); }, 24 * 3600 * 1000);
        if (view.status.rfind("Batch done: 8/8", 0) != 0) bench::Fail(view.status);
    });
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    std::string ffmpeg = FindFFmpeg();
    if (ffmpeg.empty()) bench::Fail("ffmpeg not found");
    fs::path dir = fs::temp_directory_path() / "velmora-batch-bench";
    MakeItems(ffmpeg, dir / "root");
    fs::create_directories(dir / "ours");
    fs::create_directories(dir / "xargs");
    BatchView view;
    view.root = (dir / "root").string();
    view.output = (dir / "ours").string();
    bench::NoDialogs dialogs;
    test::EventQueue queue;
    Converter converter(view, dialogs, queue.Poster());
    for (bool fast : {true, false}) {
        view.fast = fast;
        std::vector<double> xargs, ours;
        for (int i = 0; i < rounds; ++i) {
            // Alternate which one goes first, so that neither always finds a warm cache.
            if (i % 2 == 0) xargs.push_back(TimeXargs(ffmpeg, dir / "root", dir / "xargs", fast));
            ours.push_back(TimeBatch(converter, view, queue));
            if (i % 2 == 1) xargs.push_back(TimeXargs(ffmpeg, dir / "root", dir / "xargs", fast));
        }
        std::printf(
            "%s, %d rounds: xargs -P2 %.2f s, batch %.2f s, ratio %.3f (goal: at most 1.05)\n",
            fast ? "stream copies" : "re-encodes", rounds, bench::Median(xargs),
            bench::Median(ours), bench::Median(ours) / bench::Median(xargs));
    }
    return 0;
}
