// Times the clip editor on an hour-long 1280x720 H.264 file with a key frame every 10 s (ten
// copies of a 6-minute encode joined, made once and kept in the temporary folder), side by side
// with the bare commands:
//   - reading the video's packets: ffprobe's packet list against a list of key frames decoded
//     with -skip_frame nokey, the other way to find them;
//   - loading the file: the editor against its five commands run directly;
//   - stills at ten seconds spread over the hour, none on a key frame; the first is compared
//     with the frame that decoding from the start finds there (the former way of grabbing);
//   - the editor's copy export of three kept ranges, cut to the frame, against (a) the same
//     ranges cut at the key frames before them (the stream copies of the key-frame cut and
//     their join, run directly) and (b) the same ranges re-encoded whole with ffmpeg and joined;
//     and the PSNR of each bridge against the source frames it stands for;
//   - a cropped export of the minute from 50:00 against one bare input-seeking crop of it.
// The bare commands and the editor run in turns, each first every other round. Prints medians
// and ratios. `clip_bench [rounds] [minutes] [copy]`: a shorter input (made once as well)
// scales every time in it, for a quick run; "copy" times the copy export alone.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench/Timing.h"
#include "clip/logic/ClipEditor.h"
#include "core/Text.h"
#include "platform/process.h"
#include "tests/support/EventQueue.h"

namespace fs = std::filesystem;
using namespace velmora;

using bench::Median;
using bench::Seconds;

namespace {

class BenchView : public ClipView {
public:
    void SetControlsEnabled(bool) override {}
    void SetStatus(const std::string& text) override { status = text; }
    void SetVideoSizeText(const std::string&) override {}
    void SetTimeText(const std::string&) override {}
    int TrackPosition() const override { return position; }
    void ResetTrack(int) override {}
    std::string OutputText() const override { return output; }
    void SetOutputText(const std::string&) override {}
    std::string CropText() const override { return crop; }
    void ShowImage(const Image&) override { ++images; }
    void AddSegmentRow(const std::string&, const std::string&) override {}
    void RemoveSegmentRow(int) override {}
    void ClearSegmentRows() override {}
    int SelectedSegmentRow() const override { return -1; }
    void StopPreview() override {}
    void ShowProgress(double, const std::string&) override {}
    void SetExporting(bool) override {}
    void ActionEnded() override {}

    int position = 0;
    int images = 0;
    std::string output;
    std::string crop;
    std::string status;
};

// Keeps the last box; the export ends in one information box when it succeeds.
class LastBoxDialogs : public Dialogs {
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
    if (code != 0) bench::Fail(std::string(what) + " (" + std::to_string(code) + ")");
}

void Report(const char* name, const std::vector<double>& bare, const std::vector<double>& editor) {
    double b = Median(bare), e = Median(editor);
    std::printf("%-14s bare %8.3f s   editor %8.3f s   ratio %.3f\n", name, b, e, e / b);
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Mark(ClipEditor& editor, BenchView& view, int start, int end) {
    view.position = start;
    editor.BtnStartClick();
    view.position = end;
    editor.BtnEndClick();
}

// Times one round of the bare commands and of the editor, in turns first, so that neither
// profits from always running second.
void Round(int round, const std::function<void()>& bare, const std::function<void()>& editor,
           std::vector<double>& bareTimes, std::vector<double>& editorTimes) {
    if (round % 2) editorTimes.push_back(Seconds(editor));
    bareTimes.push_back(Seconds(bare));
    if (round % 2 == 0) editorTimes.push_back(Seconds(editor));
}

// The editor's runs report through posted calls: runs them until its load, export or still
// has ended.
void Settle(test::EventQueue& events, const ClipEditor& editor) {
    if (!events.RunUntil([&] { return !editor.Busy() && !editor.Grabbing(); }, 3600000))
        bench::Fail("the editor's work did not end");
}

// A run of `cmd` with its output left out, ended after `limitMs` unless that is below 0.
int RunCommand(const Command& cmd, int limitMs = -1) {
    return platform::RunChild({cmd, {}, {}, limitMs});
}

// The filter that compares the first `frames` frames of two inputs, both from time 0.
std::string Psnr(int frames) {
    std::string n = std::to_string(frames);
    return "[0:v]setpts=PTS-STARTPTS[a];[1:v]trim=end_frame=" + n +
           ",setpts=PTS-STARTPTS[b];[a][b]psnr=shortest=1";
}

// The PSNR of each bridge of the last export (its part in `work`) against the source frames it
// stands for: "average:" and "min:" of ffmpeg's psnr filter.
void PrintBridgePsnr(const std::string& ffmpeg, const std::string& input, const std::string& work,
                     const std::vector<ExactCut>& cuts) {
    for (const ExactCut& cut : cuts) {
        for (size_t k = 0; k < cut.video.size(); ++k) {
            const VideoPart& part = cut.video[k];
            if (!part.bridge) continue;
            const int frames = static_cast<int>(part.durationUs / 40000);  // 25 a second
            std::string log = work + "psnr.txt";
            Check(platform::RunChild({{ffmpeg, "-i", work + PartFileName(cut.kept, int(k) + 1),
                                       "-ss", SecondsText(part.seekUs + part.skipUs),
                                       // Read no further than the bridge: the filter would go
                                       // on reading the source to its end.
                                       "-t", SecondsText(part.durationUs + 1000000), "-i", input,
                                       "-filter_complex", Psnr(frames), "-f", "null", "-"},
                                      {},
                                      log,
                                      -1}),
                  "psnr");
            std::string text = ReadAll(log);
            size_t at = text.rfind("average:");
            // The second of its first frame, which shows half a frame after the trim's start.
            const int from = static_cast<int>((part.seekUs + part.skipUs + 500000) / 1000000);
            std::printf("%-14s bridge from %s, %d frames: PSNR %s\n", "", TimeText(from).c_str(),
                        frames, at == std::string::npos ? "?" : Trim(text.substr(at)).c_str());
        }
    }
}

// Runs the editor's export and fails loudly unless it succeeded.
void Export(ClipEditor& editor, test::EventQueue& events, LastBoxDialogs& dialogs) {
    editor.BtnExportClick();
    Settle(events, editor);
    if (dialogs.last.kind != MsgKind::Information) Check(1, dialogs.last.text.c_str());
}

// The sound of the input: a sine tone, AAC.
const Command kSine = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"};

// The `minutes`-long input, made once and kept in `dir`. Encoding it whole takes about half an
// hour for the hour on the development machine; a length in whole 6-minute pieces joins copies
// of the 6-minute input's picture (36 key-frame distances, so its key frames stay every 10 s
// and its frame times run on) and encodes the sound for the whole length: under a minute.
std::string MakeInput(const std::string& ffmpeg, const fs::path& dir, int minutes) {
    const int piece = 6;
    std::string input =
        (dir / (minutes == 60 ? "hour-720p.mp4" : std::to_string(minutes) + "min-720p.mp4"))
            .string();
    if (fs::exists(input)) return input;
    const std::string seconds = std::to_string(minutes * 60);
    std::string part = input + ".part";
    Command cmd = {ffmpeg, "-y"};
    if (minutes > piece && minutes % piece == 0) {
        std::string whole = MakeInput(ffmpeg, dir, piece);
        std::printf("joining %d copies of the %d-minute input...\n", minutes / piece, piece);
        std::fflush(stdout);
        // The picture alone: the sound's priming would shift the picture at every join.
        std::string picture = (dir / "piece-picture.mp4").string();
        Check(RunCommand({ffmpeg, "-y", "-i", whole, "-map", "0:v", "-c", "copy", picture}),
              "the picture of the piece");
        std::vector<ConcatEntry> copies(minutes / piece, ConcatEntry{picture});
        std::string list = (dir / "pieces.txt").string();
        std::ofstream(list, std::ios::binary) << ConcatList(copies);
        cmd.insert(cmd.end(), {"-f", "concat", "-safe", "0", "-i", list});
        cmd.insert(cmd.end(), kSine.begin(), kSine.end());
        cmd.insert(cmd.end(), {"-t", seconds, "-map", "0:v", "-map", "1:a", "-c:v", "copy"});
    } else {
        std::printf("making a %d-minute 1280x720 input (this takes a while)...\n", minutes);
        std::fflush(stdout);
        cmd.insert(cmd.end(), {"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25"});
        cmd.insert(cmd.end(), kSine.begin(), kSine.end());
        cmd.insert(cmd.end(),
                   {"-t", seconds, "-c:v", "libx264", "-preset", "veryfast", "-g", "250",
                    "-keyint_min", "250", "-sc_threshold", "0", "-bf", "2", "-pix_fmt", "yuv420p"});
    }
    cmd.insert(cmd.end(), {"-c:a", "aac", "-b:a", "64k", "-f", "mp4", part});
    Check(RunCommand(cmd), "making the input");
    fs::rename(part, input);
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const int minutes = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 60;
    const int length = minutes * 60;
    // "copy": the copy export alone, for a quick look.
    const bool copyOnly = argc > 3 && std::string(argv[3]) == "copy";
    // A second of the hour-long file, on the input's scale.
    auto at = [&](int second) { return second * minutes / 60; };
    std::string ffmpeg = FindFFmpeg();
    std::string ffprobe = FindFFprobe();
    if (ffmpeg.empty() || ffprobe.empty()) {
        std::fprintf(stderr, "ffmpeg or ffprobe not found\n");
        return 1;
    }
    fs::path dir = fs::temp_directory_path() / "velmora-clip-bench";
    fs::create_directories(dir);
    const std::string input = MakeInput(ffmpeg, dir, minutes);
    std::printf("input %s, %.0f MB; %d rounds\n", input.c_str(),
                static_cast<double>(fs::file_size(input)) / 1e6, rounds);

    BenchView view;
    LastBoxDialogs dialogs;
    test::EventQueue events;
    ClipEditor editor(view, dialogs, events.Poster());
    auto load = [&] {
        editor.LoadFile(input);
        Settle(events, editor);
    };
    editor.PrepareWorkDir();
    const std::string work = editor.WorkDir();
    load();
    if (editor.Duration() != length) Check(1, "the editor's load");
    std::printf("video packets: %zu\n", editor.VideoPackets().size());

    if (!copyOnly) {
        // Reading the key frames: the packet list the editor reads, against key frames decoded.
        std::vector<double> packetsRead, keyFramesDecoded;
        for (int round = 0; round < rounds; ++round) {
            packetsRead.push_back(Seconds([&] {
                Check(platform::RunChild(
                          {CmdVideoPackets(ffprobe, input), {}, work + "bare.txt", -1}),
                      "packet list");
            }));
            keyFramesDecoded.push_back(Seconds([&] {
                Check(platform::RunChild(
                          {{ffprobe, "-v", "quiet", "-select_streams", "V:0", "-skip_frame",
                            "nokey", "-show_entries", "frame=pts_time", "-of", "compact", input},
                           {},
                           work + "bare.txt",
                           -1}),
                      "key frame list");
            }));
        }
        std::printf("%-14s packets %.3f s   decoded key frames %.3f s\n", "key frames",
                    Median(packetsRead), Median(keyFramesDecoded));

        // Loading: two probes, the packet and stream lists and the frame at second 0.
        std::vector<double> loadBare, loadEditor;
        for (int round = 0; round < rounds; ++round) {
            Round(
                round,
                [&] {
                    platform::RunChild({CmdProbe(ffmpeg, input), {}, work + "vsize.txt", 30000});
                    platform::RunChild({CmdProbe(ffmpeg, input), {}, work + "duration.txt", 30000});
                    platform::RunChild(
                        {CmdVideoPackets(ffprobe, input), {}, work + "packets.txt", 30000});
                    platform::RunChild(
                        {CmdStreams(ffprobe, input), {}, work + "streams.txt", 30000});
                    Check(RunCommand(CmdGrabFrame(ffmpeg, input, 0, work + "frame_0.jpg"), 30000),
                          "frame grab");
                },
                load, loadBare, loadEditor);
            if (editor.Duration() != length) Check(1, "the editor's load");
        }
        Report("load", loadBare, loadEditor);

        // Stills at ten seconds, 05:33 to 59:33, each between two key frames.
        std::vector<double> stills;
        std::printf("stills:");
        for (int i = 0; i < 10; ++i) {
            int second = at(333 + 360 * i);
            int shown = view.images;
            stills.push_back(Seconds([&] {
                editor.ShowFrame(second);
                Settle(events, editor);
            }));
            if (view.images != shown + 1) Check(1, "a still");
            std::printf(" %d:%.3f", second, stills.back());
        }
        std::printf("\n%-14s median %.3f s   longest %.3f s\n", "stills", Median(stills),
                    *std::max_element(stills.begin(), stills.end()));
        // The first still against the frame found by decoding from the start.
        const int first = at(333);
        std::string decoded = (dir / ("decoded_" + std::to_string(first) + ".jpg")).string();
        double decoding = Seconds([&] {
            Check(RunCommand({ffmpeg, "-y", "-i", input, "-ss", std::to_string(first), "-frames:v",
                              "1", "-vf", "scale=480:-1", decoded}),
                  "decoding grab");
        });
        std::printf("%-14s decoding from the start %.3f s; the pictures are %s\n",
                    ("still " + TimeText(first)).c_str(), decoding,
                    ReadAll(decoded) == ReadAll(work + "frame_" + std::to_string(first) + ".jpg")
                        ? "identical"
                        : "DIFFERENT");
    }
    // Copy export of three kept ranges: 00:00-12:34, 20:05-35:07, 44:53-END (of the hour).
    Mark(editor, view, at(754), at(1205));
    Mark(editor, view, at(2107), at(2693));
    view.output = (dir / "editor.mp4").string();
    const std::vector<Piece> kept = PlanPieces(editor.Segments(), editor.Duration());
    // (a) the key-frame cut: each range from the key frame before it.
    std::vector<Command> keyCuts;
    std::vector<ConcatEntry> keyPieces;
    for (const CutPiece& piece : PlanCopyCuts(kept, editor.VideoPackets()).pieces) {
        std::string path = (dir / ("key_" + PieceFileName(piece.kept))).string();
        keyCuts.push_back(PieceCommand(ffmpeg, input, piece, "", path));
        keyPieces.push_back({path});
    }
    std::string keyList = (dir / "key-list.txt").string();
    std::ofstream(keyList, std::ios::binary) << ConcatList(keyPieces);
    // (b) each range re-encoded whole, as the cropped export encodes, without the crop.
    std::vector<Command> encodes;
    std::vector<ConcatEntry> encodedPieces;
    for (const Piece& piece : kept) {
        std::string path = (dir / ("encoded_" + PieceFileName(piece))).string();
        Command cmd = {ffmpeg, "-y", "-ss", std::to_string(piece.start)};
        if (!piece.tail) cmd.insert(cmd.end(), {"-to", std::to_string(piece.end)});
        cmd.insert(cmd.end(),
                   {"-i", input, "-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac", path});
        encodes.push_back(cmd);
        encodedPieces.push_back({path});
    }
    std::string encodedList = (dir / "encoded-list.txt").string();
    std::ofstream(encodedList, std::ios::binary) << ConcatList(encodedPieces);
    std::vector<double> exportKey, exportEditor, exportEncoded;
    for (int round = 0; round < rounds; ++round) {
        Round(
            round,
            [&] {
                for (const Command& cut : keyCuts) Check(RunCommand(cut, 30000), "a cut");
                Check(RunCommand(CmdConcatCopy(ffmpeg, keyList, (dir / "key.mp4").string())),
                      "join");
            },
            [&] { Export(editor, events, dialogs); }, exportKey, exportEditor);
        // The re-encode takes many times longer: one round tells enough.
        if (round > 0 || copyOnly) continue;
        exportEncoded.push_back(Seconds([&] {
            for (const Command& encode : encodes) Check(RunCommand(encode), "a re-encode");
            Check(RunCommand(CmdConcatCopy(ffmpeg, encodedList, (dir / "encoded.mp4").string())),
                  "join");
        }));
    }
    std::printf("%s\n", view.status.c_str());
    Report("copy export", exportKey, exportEditor);
    std::printf("%-14s (a) key-frame copy %.3f s, ratio %.2f", "", Median(exportKey),
                Median(exportEditor) / Median(exportKey));
    if (!copyOnly)
        std::printf("; (b) re-encode %.3f s, %.1fx the editor's time", Median(exportEncoded),
                    Median(exportEncoded) / Median(exportEditor));
    std::printf("\n");
    PrintBridgePsnr(ffmpeg, input, work, PlanExactCuts(kept, editor.VideoPackets()));

    if (copyOnly) return 0;

    // The minute from 50:00, cropped.
    editor.BtnClearClick();
    Mark(editor, view, 0, at(3000));
    Mark(editor, view, at(3000) + 60, length);
    view.crop = "960:540:160:90";
    view.output = (dir / "editor-crop.mp4").string();
    Command bareCrop = {ffmpeg,
                        "-y",
                        "-ss",
                        std::to_string(at(3000)),
                        "-to",
                        std::to_string(at(3000) + 60),
                        "-i",
                        input,
                        "-vf",
                        "crop=960:540:160:90",
                        "-c:v",
                        "libx264",
                        "-preset",
                        "veryfast",
                        "-c:a",
                        "aac",
                        (dir / "bare-crop.mp4").string()};
    std::vector<double> cropBare, cropEditor;
    for (int round = 0; round < rounds; ++round) {
        Round(
            round, [&] { Check(RunCommand(bareCrop), "the bare crop"); },
            [&] { Export(editor, events, dialogs); }, cropBare, cropEditor);
    }
    Report(("crop " + TimeText(at(3000)) + " 1m").c_str(), cropBare, cropEditor);
    return 0;
}
