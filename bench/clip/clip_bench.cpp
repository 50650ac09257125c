// Times the clip editor against the bare ffmpeg commands it runs, alternately, on a 10-minute
// file made once: loading a file (size probe, duration probe, frame at second 0), and a copy-mode
// export of three kept ranges (three cuts and the copy join). Prints the medians and ratios.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "ClipEditor.h"
#include "Timing.h"
#include "paths.h"
#include "process.h"

namespace fs = std::filesystem;
using namespace velmora;

using bench::Median;
using bench::Seconds;

namespace {

class BenchView : public ClipView {
public:
    void SetControlsEnabled(bool) override {}
    void SetStatus(const std::string&) override {}
    void SetVideoSizeText(const std::string&) override {}
    void SetTimeText(const std::string&) override {}
    int TrackPosition() const override { return position; }
    void ResetTrack(int) override {}
    std::string OutputText() const override { return output; }
    void SetOutputText(const std::string&) override {}
    std::string CropText() const override { return {}; }
    void ShowImage(const Image&) override {}
    void AddSegmentRow(const std::string&, const std::string&) override {}
    void RemoveSegmentRow(int) override {}
    void ClearSegmentRows() override {}
    int SelectedSegmentRow() const override { return -1; }
    void StopPreview() override {}
    void ProcessMessages() override {}

    int position = 0;
    std::string output;
};

// Counts the boxes; the export ends in one information box when it succeeds.
class CountingDialogs : public Dialogs {
public:
    MsgButton ShowMessage(const MessageRequest& box) override {
        last = box;
        return kOk;
    }
    std::optional<std::string> PickFolder(const std::string&) override { return {}; }
    std::optional<std::string> PickOpenFile(const FileRequest&) override { return {}; }
    MessageRequest last;
};

void Check(int code, const char* what) {
    if (code != 0) {
        std::fprintf(stderr, "%s failed (%d)\n", what, code);
        std::exit(1);
    }
}

void Report(const char* name, const std::vector<double>& bare, const std::vector<double>& editor) {
    double b = Median(bare), e = Median(editor);
    std::printf("%-8s bare ffmpeg %.3f s   editor %.3f s   ratio %.3f\n", name, b, e, e / b);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    std::string ffmpeg = FindFFmpeg();
    if (ffmpeg.empty()) {
        std::fprintf(stderr, "ffmpeg not found\n");
        return 1;
    }
    fs::path dir = fs::temp_directory_path() / "velmora-clip-bench";
    fs::create_directories(dir);
    std::string input = (dir / "ten-minutes.mp4").string();
    if (!fs::exists(input)) {
        std::printf("making a 10-minute 640x360 input...\n");
        Check(platform::RunChild({{ffmpeg,     "-y",
                                   "-f",       "lavfi",
                                   "-i",       "testsrc=size=640x360:rate=25",
                                   "-f",       "lavfi",
                                   "-i",       "sine=frequency=440:sample_rate=44100",
                                   "-t",       "600",
                                   "-c:v",     "libx264",
                                   "-preset",  "ultrafast",
                                   "-g",       "25",
                                   "-bf",      "2",
                                   "-pix_fmt", "yuv420p",
                                   "-c:a",     "aac",
                                   "-b:a",     "64k",
                                   input},
                                  {},
                                  {},
                                  -1}),
              "making the input");
    }

    BenchView view;
    CountingDialogs dialogs;
    ClipEditor editor(view, dialogs);
    editor.PrepareWorkDir();
    std::string work = editor.WorkDir();
    // Delete 02:00-03:00 and 06:00-07:00: three kept ranges, 0-120, 180-360 and 420-end.
    editor.LoadFile(input);
    for (auto [start, end] : {std::pair{120, 180}, std::pair{360, 420}}) {
        view.position = start;
        editor.BtnStartClick();
        view.position = end;
        editor.BtnEndClick();
    }
    view.output = (dir / "editor.mp4").string();
    std::string bareOut = (dir / "bare.mp4").string();
    std::string bareList = (dir / "bare-list.txt").string();
    std::vector<std::vector<std::string>> cuts = {
        {ffmpeg, "-y", "-i", input, "-to", "120", "-c", "copy", (dir / "b_0_120.mp4").string()},
        {ffmpeg, "-y", "-i", input, "-ss", "180", "-to", "360", "-c", "copy",
         (dir / "b_180_360.mp4").string()},
        {ffmpeg, "-y", "-i", input, "-ss", "420", "-c", "copy", (dir / "b_420_end.mp4").string()},
    };
    std::ofstream(bareList, std::ios::binary)
        << "file '" << cuts[0].back() << "'\r\nfile '" << cuts[1].back() << "'\r\nfile '"
        << cuts[2].back() << "'\r\n";

    std::vector<double> loadBare, loadEditor, exportBare, exportEditor;
    for (int round = 0; round < rounds; ++round) {
        loadBare.push_back(Seconds([&] {
            platform::RunChild({CmdProbe(ffmpeg, input), {}, work + "vsize.txt", 30000});
            platform::RunChild({CmdProbe(ffmpeg, input), {}, work + "duration.txt", 30000});
            Check(RunProcessTimed(CmdGrabFrame(ffmpeg, input, 0, work + "frame_0.jpg"), {}, 30000),
                  "frame grab");
        }));
        loadEditor.push_back(Seconds([&] { editor.LoadFile(input); }));
        if (editor.Duration() != 600) Check(1, "the editor's load");

        exportBare.push_back(Seconds([&] {
            for (const auto& cut : cuts) Check(RunProcessTimed(cut, {}, 30000), "a cut");
            Check(RunProcessTimed(CmdConcatCopy(ffmpeg, bareList, bareOut), {}, 30000), "join");
        }));
        exportEditor.push_back(Seconds([&] { editor.BtnExportClick(); }));
        if (dialogs.last.kind != MsgKind::Information) Check(1, "the editor's export");
    }
    std::printf("%d rounds, 10-minute 640x360 input, medians\n", rounds);
    Report("load", loadBare, loadEditor);
    Report("export", exportBare, exportEditor);
    return 0;
}
