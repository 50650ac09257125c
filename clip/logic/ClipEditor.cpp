#include "ClipEditor.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "BusyScope.h"
#include "FFmpegProgress.h"
#include "Text.h"
#include "files.h"
#include "paths.h"
#include "process.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The slim progress bar busy for a scope.
class BusyBar {
public:
    explicit BusyBar(ClipView& view) : view_(view) { view_.ShowProgress(-1, {}); }
    ~BusyBar() { view_.ShowProgress(0, {}); }
    BusyBar(const BusyBar&) = delete;
    BusyBar& operator=(const BusyBar&) = delete;

private:
    ClipView& view_;
};

}  // namespace

void ClipEditor::Box(MsgKind kind, const std::string& text) {
    FDialogs.ShowMessage({kind, text, kOk});
}

void ClipEditor::PrepareWorkDir() {
    FTempDir = ClipWorkDir(platform::TempDir());
    FWorkDirReady = platform::EnsurePrivateDir(FTempDir);
}

std::string ClipEditor::RunProbe(const std::string& path, const std::string& name) {
    std::string ffmpeg = FindFFmpeg();
    if (ffmpeg.empty() || !FWorkDirReady) return {};
    std::string outFile = FTempDir + name;
    // The exit code says nothing here: "ffmpeg -i" without an output always fails.
    platform::ProcessRequest request{CmdProbe(ffmpeg, path), {}, outFile, FRunLimitMs};
    platform::RunChild(request);
    if (!platform::IsRegularFile(outFile)) return {};
    return ReadTextFile(outFile);
}

int ClipEditor::ProbeDuration(const std::string& path) {
    return DurationFromProbe(RunProbe(path, "duration.txt"));
}

std::string ClipEditor::ProbeVideoSize(const std::string& path) {
    return VideoSizeFromProbe(RunProbe(path, "vsize.txt"));
}

std::vector<VideoPacket> ClipEditor::ReadVideoPackets(const std::string& path) {
    std::string ffprobe = FindFFprobe();
    if (ffprobe.empty() || !FWorkDirReady) return {};
    std::string outFile = FTempDir + "packets.txt";
    platform::ProcessRequest request{CmdVideoPackets(ffprobe, path), {}, outFile, FRunLimitMs};
    if (platform::RunChild(request) != 0) return {};
    return VideoPacketsFromProbe(ReadTextFile(outFile));
}

void ClipEditor::ShowFrame(int second) {
    std::string ffmpeg = FindFFmpeg();
    if (ffmpeg.empty() || !FWorkDirReady) return;
    std::string frame = FTempDir + "frame_" + std::to_string(second) + ".jpg";
    // A frame left from another video must not stand in for one that could not be grabbed.
    std::error_code ec;
    fs::remove(frame, ec);
    RunProcessTimed(CmdGrabFrame(ffmpeg, FInFile, second, frame), {}, FRunLimitMs);
    if (!platform::IsRegularFile(frame)) return;
    if (auto image = DecodeJpegFile(frame)) FView.ShowImage(*image);
}

void ClipEditor::LoadFile(const std::string& Fn) {
    if (FBusy) return;
    BusyScope busy(FBusy);
    BusyBar bar(FView);
    FView.SetControlsEnabled(false);
    FInFile.clear();
    FVideo.clear();
    std::string name = FileNamePart(Fn);
    FView.SetStatus("Reading " + name + "...");
    FView.ProcessMessages();
    FView.StopPreview();
    FView.SetVideoSizeText("Video: " + ProbeVideoSize(Fn));
    FDuration = ProbeDuration(Fn);
    if (FDuration <= 0) {
        FView.SetStatus("Cannot read this file: " + name);
        Box(MsgKind::Error, "Cannot read this video file (no playable stream?):\r\n" + Fn);
        return;
    }
    FVideo = ReadVideoPackets(Fn);
    FInFile = Fn;
    FView.ResetTrack(FDuration);
    FView.SetTimeText("00:00 / " + TimeText(FDuration));
    FView.SetStatus("Loaded " + name + " (duration " + TimeText(FDuration) + ")");
    FView.SetOutputText(SuggestedOutput(Fn));
    ShowFrame(0);
    FView.SetControlsEnabled(true);
}

void ClipEditor::BtnStartClick() {
    if (FInFile.empty()) return;
    FMarkA = FView.TrackPosition();
    FView.SetStatus("Start marked: " + TimeText(FMarkA) + " (drag to end position and mark end)");
}

void ClipEditor::BtnEndClick() {
    if (FInFile.empty()) return;
    FMarkB = FView.TrackPosition();
    if (FMarkA < 0 || FMarkB <= FMarkA) {
        FView.SetStatus("Invalid range: mark start first and end must be after start");
        return;
    }
    FSegments.push_back({FMarkA, FMarkB});
    std::string range = TimeText(FMarkA) + " - " + TimeText(FMarkB);
    FView.AddSegmentRow(range, TimeText(FMarkB - FMarkA));
    FView.SetStatus("Delete segment added [" + range + "]");
    FMarkA = -1;
    FMarkB = -1;
}

void ClipEditor::BtnDelClick() {
    int row = FView.SelectedSegmentRow();
    if (row < 0 || row >= static_cast<int>(FSegments.size())) return;
    FSegments.erase(FSegments.begin() + row);
    FView.RemoveSegmentRow(row);
    FView.SetStatus("Delete segment mark removed");
}

void ClipEditor::BtnClearClick() {
    FSegments.clear();
    FView.ClearSegmentRows();
    FMarkA = -1;
    FMarkB = -1;
    FView.SetStatus("Delete segments cleared");
}

void ClipEditor::BtnOutClick() {
    auto folder = FDialogs.PickFolder("Select output directory");
    if (!folder) return;
    FView.SetOutputText(EditedOutput(*folder, FInFile));
}

void ClipEditor::BtnExportClick() {
    if (FBusy) return;
    BusyScope busy(FBusy);
    if (FInFile.empty()) {
        Box(MsgKind::Warning, "Please open a video first");
        return;
    }
    const std::string typed = Trim(FView.OutputText());
    if (typed.empty()) {
        Box(MsgKind::Warning, "Please specify output file");
        return;
    }
    const std::string output = AbsolutePath(typed);
    std::vector<Piece> kept = PlanPieces(FSegments, FDuration);
    std::string ffmpeg = FindFFmpeg();
    if (ffmpeg.empty()) {
        Box(MsgKind::Error, "ffmpeg not found");
        return;
    }
    FStop = false;
    BusyScope exporting(FExporting);
    FView.SetExporting(true);
    ExportSteps(ffmpeg, typed, output, kept);
    FView.ShowProgress(0, {});
    FView.SetExporting(false);
}

int ClipEditor::RunExportStep(const Command& cmd, int step, int steps, double seconds,
                              bool limited) {
    ProgressReader progress(seconds);
    platform::ProcessRequest request{WithProgress(cmd), {}, {}, limited ? FRunLimitMs : -1};
    const std::string label =
        step < steps ? "Cut " + std::to_string(step) + "/" + std::to_string(steps - 1) + ": "
                     : "Join: ";
    request.onOutput = [&](std::string_view piece) {
        if (FStop) return;
        progress.FeedOutput(piece);
        ProgressFigures figures = progress.Figures();
        FView.ShowProgress((step - 1 + std::max(figures.fraction, 0.0)) / steps,
                           label + ProgressText(figures));
    };
    request.onErrorOutput = [&](std::string_view piece) { progress.FeedErrors(piece); };
    request.stop = &FStop;
    return platform::RunChild(request);
}

void ClipEditor::ExportSteps(const std::string& ffmpeg, const std::string& typed,
                             const std::string& output, const std::vector<Piece>& kept) {
    std::string crop = Trim(FView.CropText());
    FView.SetStatus("Exporting...");
    FView.ProcessMessages();

    // A re-encoded cut starts at its very second; a copy cut at a key frame.
    CutPlan plan;
    if (crop.empty()) {
        plan = PlanCopyCuts(kept, FVideo);
    } else {
        for (const Piece& piece : kept) plan.pieces.push_back({piece, {}});
    }
    // Each piece, then the join.
    const int steps = static_cast<int>(plan.pieces.size()) + 1;
    double keptSeconds = 0;
    std::vector<std::string> piecePaths;
    for (const CutPiece& piece : plan.pieces) {
        const Piece& range = piece.kept;
        double seconds = (range.tail ? FDuration : range.end) - range.start;
        keptSeconds += seconds;
        std::string path = FTempDir + PieceFileName(range);
        Command cmd = PieceCommand(ffmpeg, FInFile, piece, crop, path);
        int code = RunExportStep(cmd, static_cast<int>(piecePaths.size()) + 1, steps, seconds,
                                 crop.empty());
        if (code == platform::kStopped) {
            FView.SetStatus("Stopped");
            return;
        }
        if (code != 0) {
            Box(MsgKind::Error,
                range.tail ? "Tail segment [" + TimeText(range.start) + "-END] extraction failed"
                           : "Segment [" + TimeText(range.start) + "-" + TimeText(range.end) +
                                 "] extraction failed");
            return;
        }
        piecePaths.push_back(path);
    }
    if (piecePaths.empty()) {
        Box(MsgKind::Warning, "No segments left (all deleted?)");
        return;
    }
    std::string list = FTempDir + "list.txt";
    {
        std::ofstream out(list, std::ios::binary | std::ios::trunc);
        out << ConcatList(piecePaths);
    }
    StripUtf8Bom(list);

    // A join that Stop ended leaves nothing half-made behind.
    auto stopped = [&](int code) {
        if (code != platform::kStopped) return false;
        std::error_code ec;
        fs::remove(output, ec);
        FView.SetStatus("Stopped");
        return true;
    };
    int code = RunExportStep(CmdConcatCopy(ffmpeg, list, output), steps, steps, keptSeconds, true);
    if (stopped(code)) return;
    if (code != 0) {
        FView.SetStatus("Concatenation failed, retrying with re-encode...");
        FView.ProcessMessages();
        code =
            RunExportStep(CmdConcatEncode(ffmpeg, list, output), steps, steps, keptSeconds, false);
        if (stopped(code)) return;
        if (code != 0) {
            Box(MsgKind::Error,
                "Concatenation failed (segment codecs differ? Try crop/re-encode mode)");
            return;
        }
    }
    FView.SetStatus("Export complete: " + typed + MovedCutsText(plan.moved));
    Box(MsgKind::Information, "Export complete!\r\n" + typed);
}

bool ClipEditor::FormCloseQuery() {
    if (FSegments.empty()) return true;
    return FDialogs.ShowMessage(
               {MsgKind::Confirmation, "Discard the marked segments?", kYes | kNo}) == kYes;
}

}  // namespace velmora
