#include "ClipEditor.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "BusyScope.h"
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
    platform::RunChild({CmdProbe(ffmpeg, path), {}, outFile, FRunLimitMs});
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
    if (platform::RunChild({CmdVideoPackets(ffprobe, path), {}, outFile, FRunLimitMs}) != 0)
        return {};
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
    std::vector<std::string> piecePaths;
    for (const CutPiece& piece : plan.pieces) {
        const Piece& range = piece.kept;
        std::string path = FTempDir + PieceFileName(range);
        Command cmd = PieceCommand(ffmpeg, FInFile, piece, crop, path);
        int code = crop.empty() ? RunProcessTimed(cmd, {}, FRunLimitMs) : RunProcess(cmd, {});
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

    if (RunProcessTimed(CmdConcatCopy(ffmpeg, list, output), {}, FRunLimitMs) != 0) {
        FView.SetStatus("Concatenation failed, retrying with re-encode...");
        FView.ProcessMessages();
        if (RunProcess(CmdConcatEncode(ffmpeg, list, output), {}) != 0) {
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
