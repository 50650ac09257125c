/*
 * Turns the window's clicks into loads, edits of the list of stretches to delete, and exports,
 * running ffmpeg and ffprobe as child processes and going on in their callbacks. A load or an
 * export is one FAction: Begin opens it, each process's end comes back through Step, and End
 * closes it. A load probes size and duration, lists packets and streams, then grabs the first
 * frame. An export plans its runs into FExport, lets FPieces run them side by side, and then joins
 * the targets one after another. FInFile stays empty until a load has succeeded, and the handlers
 * take that as "no video".
 */
#include "clip/logic/ClipEditor.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "clip/logic/ClipProject.h"
#include "core/Text.h"
#include "ffmpeg/FFmpegProgress.h"
#include "ffmpeg/PartFile.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, the same as an empty file. Binary mode
// keeps the bytes as they were written.
std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

ClipEditor::ClipEditor(ClipView& view, Dialogs& dialogs, Post post, int runLimitMs)
    : FView(view),
      FDialogs(dialogs),
      FRunLimitMs(runLimitMs),
      // The one end of a load and of an export.
      FAction(
          [this](const std::string& error) {
              // An error that reaches the action is shown twice, in the status line, where it
              // stays, and in a box.
              FView.SetStatus(error);
              Box(MsgKind::Error, error);
          },
          [this] {
              FView.ShowProgress(0, {});
              // A load ends here too, so the export controls are reset only if the action was an
              // export.
              if (FExporting) FView.SetExporting(false);
              // Cleared before ActionEnded, so that whatever the view does there already finds no
              // export under way.
              FExporting = false;
              FView.ActionEnded();
          }),
      FRun(post),
      FStill(post),
      FPieces(post) {}

void ClipEditor::Box(MsgKind kind, const std::string& text) {
    FDialogs.ShowMessage({kind, text, kOk});
}

void ClipEditor::PrepareWorkDir() {
    // Each process works in a folder of its own inside the shared one: two editors exporting at
    // once never read each other's pieces, lists or probes.
    const std::string shared = ClipWorkDir(platform::TempDir());
    // When either folder cannot be made, FTempDir still gets the shared path, but FWorkDirReady
    // stays false and keeps the probes and the still frames from starting a process there.
    std::string own = platform::EnsurePrivateDir(shared) ? platform::ProcessDir(shared) : "";
    FWorkDirReady = !own.empty();
    FTempDir = FWorkDirReady ? own : shared;
}

// True while a load or an export runs. Only an export explains itself in the status line; during a
// load the request is dropped without a word.
bool ClipEditor::Refused() {
    if (FExporting) FView.SetStatus(kExportBusyStatus);
    return FAction.Running();
}

// Only an export can be stopped; a load runs to its end. FAction is told first, so that Stopping()
// already holds when PiecesEnded or RunJoin asks for it.
void ClipEditor::Stop() {
    if (!FExporting) return;
    FAction.Stop();
    FRun.Stop();
    FPieces.Stop();
}

// The way the probes and the joins use FRun. The continuation gets only the exit code and runs
// inside FAction.Step, as the ends of the pieces do in StartPiece.
void ClipEditor::Run(FFmpegRequest request, FFmpegRunner::OnProgress onProgress, Then then) {
    FRun.RunProcess(std::move(request), std::move(onProgress),
                    [this, then](const FFmpegEnd& end) { FAction.Step([&] { then(end.code); }); });
}

// Runs "ffmpeg -i" and hands its console output to `then`. A caller sees just one kind of failure,
// an empty text, whether the tool, the folder or the output is missing.
void ClipEditor::RunProbe(const std::string& path, const std::string& name,
                          std::function<void(const std::string&)> then) {
    std::string ffmpeg = FindFFmpeg();
    // Here `then` runs at once, before RunProbe returns, so a load without ffmpeg goes down the
    // same path as one whose file tells nothing.
    if (ffmpeg.empty() || !FWorkDirReady) return then({});
    std::string outFile = FTempDir + name;
    FFmpegRequest request{CmdProbe(ffmpeg, path)};
    request.outputFile = outFile;
    request.timeoutMs = FRunLimitMs;
    // The exit code says nothing here: "ffmpeg -i" without an output always fails.
    Run(std::move(request), {}, [outFile, then](int) {
        then(platform::IsRegularFile(outFile) ? ReadTextFile(outFile) : std::string());
    });
}

// Like RunProbe, but the exit code counts: after a failed run the output is not read, so half a
// list is never parsed. `command` is called before this returns, which lets the callers capture
// their path by reference; `then` is kept for later and must hold copies.
void ClipEditor::RunFFprobe(const std::function<Command(const std::string&)>& command,
                            const std::string& name, std::function<void(const std::string&)> then) {
    std::string ffprobe = FindFFprobe();
    if (ffprobe.empty() || !FWorkDirReady) return then({});
    std::string outFile = FTempDir + name;
    FFmpegRequest request{command(ffprobe)};
    request.outputFile = outFile;
    request.timeoutMs = FRunLimitMs;
    Run(std::move(request), {},
        [outFile, then](int code) { then(code == 0 ? ReadTextFile(outFile) : std::string()); });
}

void ClipEditor::ReadVideoPackets(const std::string& path,
                                  std::function<void(std::vector<VideoPacket>)> then) {
    RunFFprobe([&](const std::string& ffprobe) { return CmdVideoPackets(ffprobe, path); },
               "packets.txt",
               [then](const std::string& text) { then(VideoPacketsFromProbe(text)); });
}

void ClipEditor::ReadStreams(const std::string& path,
                             std::function<void(std::vector<StreamInfo>)> then) {
    RunFFprobe([&](const std::string& ffprobe) { return CmdStreams(ffprobe, path); }, "streams.txt",
               [then](const std::string& text) { then(StreamsFromProbe(text)); });
}

// Ignored while an action runs, so that it cannot replace the request with which FinishLoad waits
// for its first frame.
void ClipEditor::ShowFrameAt(std::int64_t us) {
    if (!FAction.Running()) GrabFrame(us, {});
}

// Keeps one waiting request, the newest. If 2 s and then 3 s are asked for while the frame at 1 s
// is being grabbed, 3 s comes next and 2 s is dropped, its `then` never called.
void ClipEditor::GrabFrame(std::int64_t us, std::function<void()> then) {
    FNextFrame = FrameRequest{us, std::move(then)};
    if (!FStill.Running()) GrabNextFrame();
}

void ClipEditor::GrabNextFrame() {
    if (!FNextFrame) return;
    FrameRequest next = std::move(*FNextFrame);
    // Moving the value out leaves the optional filled, so it is emptied by hand; otherwise done()
    // would find the same request again and never come to an end.
    FNextFrame.reset();
    // Every way out of a grab goes through this: it tells the one who asked, then takes up the
    // request that came in meanwhile.
    auto done = [this, then = std::move(next.then)] {
        if (then) then();
        GrabNextFrame();
    };
    std::string ffmpeg = FindFFmpeg();
    // The caller is told even when nothing can be grabbed, so a load still ends, only without a
    // picture.
    if (ffmpeg.empty() || !FWorkDirReady) return done();
    // The time is part of the name: 5005000 microseconds give "frame_5.005.jpg".
    std::string frame = FTempDir + "frame_" + SecondsText(next.us) + ".jpg";
    // A frame left from another video must not stand in for one that could not be grabbed.
    std::error_code ec;
    fs::remove(frame, ec);
    FFmpegRequest request{CmdStill(ffmpeg, FInFile, StillSeekAt(FFrames, next.us), frame)};
    request.timeoutMs = FRunLimitMs;
    FStill.RunProcess(std::move(request), {},
                      [this, frame, input = FInFile, done](const FFmpegEnd&) {
                          // A still of a video no longer loaded (another one loads) is not shown.
                          if (input == FInFile && platform::IsRegularFile(frame)) {
                              if (auto image = DecodeJpegFile(frame)) FView.ShowImage(*image);
                          }
                          done();
                      });
}

// Starts a chain of callbacks, each started by the end of the one before: RunProbe twice,
// AfterDurationProbe, ReadVideoPackets, ReadStreams, FinishLoad. `loaded` is passed along the
// chain and called only if the load succeeds.
void ClipEditor::LoadFile(const std::string& Fn, std::function<void()> loaded) {
    if (Refused()) return;
    FAction.Begin([&] {
        FView.ShowProgress(-1, {});
        FView.SetControlsEnabled(false);
        // Emptied until FinishLoad sets it, so marking and exporting find no video during a load
        // and after a failed one. It also keeps a late still of the old video off the screen.
        FInFile.clear();
        FVideo.clear();
        FFrames = {};
        FStreams.clear();
        FView.SetStatus("Reading " + FileNamePart(Fn) + "...");
        FView.StopPreview();
        RunProbe(Fn, "vsize.txt", [this, Fn, loaded](const std::string& text) {
            // Shown before the duration is known, so it appears even for a file that is then
            // refused.
            FView.SetVideoSizeText("Video: " + VideoSizeFromProbe(text));
            RunProbe(Fn, "duration.txt", [this, Fn, loaded](const std::string& duration) {
                AfterDurationProbe(Fn, duration, loaded);
            });
        });
    });
}

void ClipEditor::AfterDurationProbe(const std::string& Fn, const std::string& text,
                                    const std::function<void()>& loaded) {
    FDuration = DurationFromProbe(text);
    // A duration of zero or less means that the file cannot be used: the load ends here, with
    // FInFile still empty.
    if (FDuration <= 0) {
        FView.SetStatus("Cannot read this file: " + FileNamePart(Fn));
        Box(MsgKind::Error, "Cannot read this video file (no playable stream?):\r\n" + Fn);
        return FAction.End();
    }
    // An empty packet list does not stop the load. It only keeps StartExport from cutting to the
    // frame, which needs the packets.
    ReadVideoPackets(Fn, [this, Fn, loaded](std::vector<VideoPacket> video) {
        FVideo = std::move(video);
        FFrames = FrameClock(FVideo);
        ReadStreams(Fn, [this, Fn, loaded](std::vector<StreamInfo> streams) {
            FStreams = std::move(streams);
            FinishLoad(Fn, loaded);
        });
    });
}

void ClipEditor::FinishLoad(const std::string& Fn, const std::function<void()>& loaded) {
    // Set before GrabFrame below, which reads the frame from FInFile.
    FInFile = Fn;
    FView.ResetTrack(FDuration);
    FView.SetTimeText(PositionText(0, FDuration, FFrames.FrameAt(0)));
    std::string restored;
    if (FKeepProject) {
        // The last argument tells whether marks are listed already. The list is replaced only if a
        // project was restored; otherwise the marks stay as they are.
        ProjectFound found =
            OpenProject(Fn, FDuration, platform::UserCacheDir(), !FSegments.empty());
        if (found.restored) {
            // The recorded steps belong to the list being replaced; without this, Undo could bring
            // marks of the earlier video into this one.
            FHistory.Forget();
            ShowSegments(std::move(found.segments));
        }
        restored = found.note;
    }
    FView.SetStatus("Loaded " + FileNamePart(Fn) + " (duration " + TimeText(FDuration) + ")" +
                    restored);
    FView.SetOutputText(SuggestedOutput(Fn));
    GrabFrame(0, [this, loaded] {
        FView.SetControlsEnabled(true);
        // The action ends before `loaded` is called, so that the callback can begin another one,
        // such as an export, which Refused would otherwise turn away.
        FAction.End();
        if (loaded) loaded();
    });
}

void ClipEditor::BtnStartClick() {
    if (FInFile.empty()) return;
    FMarkA = FView.TrackPosition();
    FView.SetStatus("Start marked: " + TimeText(FMarkA) + " (drag to end position and mark end)");
}

void ClipEditor::BtnEndClick() {
    if (FInFile.empty()) return;
    FMarkB = FView.TrackPosition();
    // A negative FMarkA means that no start is marked. With a start at 10, an end at 10 is refused
    // and an end at 12 adds two seconds. After a refusal the start stays, so only the end has to
    // be marked again.
    if (FMarkA < 0 || FMarkB <= FMarkA) {
        FView.SetStatus("Invalid range: mark start first and end must be after start");
        return;
    }
    // The list is copied before it changes, because the history records the state to go back to.
    SegmentList before = FSegments;
    FSegments.push_back({FMarkA, FMarkB});
    AddSegmentRow(FSegments.back());
    FView.SetStatus("Delete segment added [" + TimeText(FMarkA) + " - " + TimeText(FMarkB) + "]");
    FMarkA = -1;
    FMarkB = -1;
    MarksChanged(std::move(before));
}

void ClipEditor::AddSegmentRow(const Segment& segment) {
    FView.AddSegmentRow(TimeText(segment.start) + " - " + TimeText(segment.end),
                        TimeText(segment.end - segment.start));
}

// Replaces the list and its rows together. The row number must stay the index in FSegments, since
// BtnDelClick uses one for the other.
void ClipEditor::ShowSegments(std::vector<Segment> segments) {
    FSegments = std::move(segments);
    FView.ClearSegmentRows();
    for (const Segment& segment : FSegments) AddSegmentRow(segment);
}

// For changes made by the user; it takes the list as it was before. Undo and Redo call KeepMarks
// instead, so that a step through the history is not recorded as a new change.
void ClipEditor::MarksChanged(SegmentList before) {
    FHistory.Record(std::move(before));
    KeepMarks();
}

// Saves the marks after each change. A failure does not undo the change; it only replaces the
// button's message in the status line.
void ClipEditor::KeepMarks() {
    if (!FKeepProject || FInFile.empty()) return;
    Result<void> kept = KeepProject(FInFile, {FDuration, FSegments}, platform::UserCacheDir());
    if (!kept) FView.SetStatus(kept.Error());
}

// Allowed during an export, which planned its runs from the list at its start and does not look at
// it again.
void ClipEditor::Undo() {
    // Not while a load decides the list.
    if (FInFile.empty() || (FAction.Running() && !FExporting)) return;
    std::optional<SegmentList> earlier = FHistory.Undo(FSegments);
    if (!earlier) return FView.SetStatus("Nothing to undo");
    ShowSegments(std::move(*earlier));
    FView.SetStatus("Undone: " + std::to_string(FSegments.size()) + " delete segments listed");
    KeepMarks();
}

void ClipEditor::Redo() {
    // Not while a load decides the list.
    if (FInFile.empty() || (FAction.Running() && !FExporting)) return;
    std::optional<SegmentList> later = FHistory.Redo(FSegments);
    if (!later) return FView.SetStatus("Nothing to redo");
    ShowSegments(std::move(*later));
    FView.SetStatus("Redone: " + std::to_string(FSegments.size()) + " delete segments listed");
    KeepMarks();
}

void ClipEditor::BtnDelClick() {
    int row = FView.SelectedSegmentRow();
    // With no row selected, or one outside the list, nothing is removed and nothing recorded.
    if (row < 0 || row >= static_cast<int>(FSegments.size())) return;
    SegmentList before = FSegments;
    FSegments.erase(FSegments.begin() + row);
    FView.RemoveSegmentRow(row);
    FView.SetStatus("Delete segment mark removed");
    MarksChanged(std::move(before));
}

void ClipEditor::BtnClearClick() {
    SegmentList before = std::move(FSegments);
    FSegments.clear();
    FView.ClearSegmentRows();
    FMarkA = -1;
    FMarkB = -1;
    FView.SetStatus("Delete segments cleared");
    // Clearing an empty list is not recorded, so that Undo gets no step that changes nothing.
    if (!before.empty()) MarksChanged(std::move(before));
}

void ClipEditor::BtnOutClick() {
    if (Refused()) return;
    auto folder = FDialogs.PickFolder("Select output directory");
    if (!folder) return;
    FView.SetOutputText(EditedOutput(*folder, FInFile));
}

// Checks everything that can be refused before the action begins, so that none of these ways out
// has to end one.
void ClipEditor::BtnExportClick() {
    if (Refused()) return;
    if (FInFile.empty()) {
        Box(MsgKind::Warning, "Please open a video first");
        return;
    }
    const std::string typed = Trim(FView.OutputText());
    if (typed.empty()) {
        Box(MsgKind::Warning, "Please specify output file");
        return;
    }
    std::string ffmpeg = FindFFmpeg();
    if (ffmpeg.empty()) {
        Box(MsgKind::Error, "ffmpeg not found");
        return;
    }
    // Set before Begin, so that the action's end knows to reset the export controls however early
    // it comes.
    FExporting = true;
    FAction.Begin([&] {
        FView.SetExporting(true);
        StartExport(ffmpeg, typed);
    });
}

namespace {

// A tail has no end time of its own, so its text says END in that place.
std::string PieceFailure(const Piece& range) {
    return range.tail ? "Tail segment [" + TimeText(range.start) + "-END] extraction failed"
                      : "Segment [" + TimeText(range.start) + "-" + TimeText(range.end) +
                            "] extraction failed";
}

double Seconds(std::int64_t us) { return static_cast<double>(us) / 1e6; }

}  // namespace

// Chooses one of three ways: cuts to the frame, if nothing is cropped and the video's packets and
// a bridge format are known; copies from key frames, if nothing is cropped but one of these is
// missing; re-encoded pieces, if there is a crop. Each way fills FExport.runs, pieces and kept,
// which the later steps read.
void ClipEditor::StartExport(const std::string& ffmpeg, const std::string& typed) {
    // Replaces the whole record, so that no runs, pieces or count of finished joins stay from the
    // export before.
    FExport = {ffmpeg, typed, AbsolutePath(typed), Trim(FView.CropText())};
    FView.SetStatus("Exporting...");
    std::vector<Piece> kept = PlanPieces(FSegments, FDuration);
    const StreamInfo* video = MainVideo(FStreams);
    if (FExport.crop.empty() && video && !FVideo.empty()) FExport.exact = BridgeFormatOf(*video);
    if (FExport.exact) {
        PlanExactExport(kept);
    } else if (FExport.crop.empty()) {
        // Without a bridge a copy cut can only start at a key frame.
        FExport.plan = PlanCopyCuts(kept, FVideo);
        PlanPieceExport(FExport.plan.pieces);
    } else {
        // A re-encoded cut starts at its very second.
        std::vector<CutPiece> pieces;
        for (const Piece& piece : kept) pieces.push_back({piece, {}});
        PlanPieceExport(pieces);
    }
    // The plain copy gets no subtitle runs, as its join, CmdConcatCopy, takes no subtitle files.
    if (FExport.exact || !FExport.crop.empty()) PlanSubtitles();
    // The duration is in whole seconds and the plans are in microseconds. The product is made in
    // 64 bits, as 32 bits would overflow from 2148 seconds on.
    FExport.targets = ExportTargets(FShape, typed, FExport.pieces, FExport.kept,
                                    FDuration * std::int64_t{1000000});
    // All joins together count as one step: four runs make five steps.
    FExport.steps = static_cast<int>(FExport.runs.size()) + 1;
    StartPieces();
}

void ClipEditor::PlanExactExport(const std::vector<Piece>& kept) {
    const OtherStreams other = OtherStreamsOf(FStreams);
    for (const ExactCut& cut : PlanExactCuts(kept, FVideo)) {
        const std::string failure = PieceFailure(cut.kept);
        const std::vector<std::optional<TimeSpan>> sounds = PartSounds(cut);
        // Each part is a run of its own with the sound it carries, side by side with the others,
        // so that the join reads one list (benchmark in docs/clip.md). A run that re-encodes is
        // not limited.
        for (size_t k = 0; k < cut.video.size(); ++k) {
            const VideoPart& part = cut.video[k];
            std::string path = FTempDir + PartFileName(cut.kept, static_cast<int>(k) + 1);
            // kept grows only after this loop, so all parts of one range carry the same range
            // number, 0 for the first.
            FExport.pieces.push_back(
                {path, part.durationUs, static_cast<int>(FExport.kept.size())});
            PartCut run{part.bridge, part.seekUs, part.skipUs, part.endUs, path};
            // A part without a span of sound keeps its stream list empty, and CmdPart then maps
            // the picture alone.
            if (sounds[k]) {
                run.sound = other.sound;
                run.soundSpan = *sounds[k];
            }
            FExport.runs.push_back({CmdPart(FExport.ffmpeg, FInFile, *FExport.exact, run),
                                    Seconds(part.durationUs), !part.bridge, failure});
        }
        FExport.keptSeconds += Seconds(cut.durationUs);
        FExport.kept.push_back({cut.fromUs, cut.toUs});
    }
}

// Plans one run for each kept range, a copy or, with a crop, a re-encoding. Only copies are held
// to the time limit.
void ClipEditor::PlanPieceExport(const std::vector<CutPiece>& pieces) {
    for (const CutPiece& piece : pieces) {
        const Piece& range = piece.kept;
        // A tail runs to the end of the file: from 50 in a video of 90 seconds it lasts 40.
        double seconds = (range.tail ? FDuration : range.end) - range.start;
        FExport.keptSeconds += seconds;
        std::string path = FTempDir + PieceFileName(range);
        FExport.runs.push_back({PieceCommand(FExport.ffmpeg, FInFile, piece, FExport.crop, path),
                                seconds, FExport.crop.empty(), PieceFailure(range)});
        const int number = static_cast<int>(FExport.kept.size());
        if (FExport.crop.empty()) {
            // Where the copy reads, for the chapters of the joined file.
            FExport.pieces.push_back({path, 0, number});
            FExport.kept.push_back({piece.copy.fromUs, range.tail ? -1 : piece.copy.audioToUs});
            continue;
        }
        // A cropped piece starts on its very second: the join places each after the seconds
        // before it, so that picture and sound meet at every join.
        const std::int64_t fromUs = range.start * std::int64_t{1000000};
        const std::int64_t toUs = range.tail ? -1 : range.end * std::int64_t{1000000};
        // A range from 10 to 25 gives 15000000 microseconds. A tail has 0 for its duration and -1
        // for its end, which both mean "to the end of the file".
        FExport.pieces.push_back({path, range.tail ? 0 : toUs - fromUs, number});
        FExport.kept.push_back({fromUs, toUs});
    }
}

// Adds one run for each text subtitle stream to the same list as the pieces, so that all cues are
// on disk before JoinNext cuts them. Each run reads the whole file, hence FDuration as its
// expected length.
void ClipEditor::PlanSubtitles() {
    for (int stream : OtherStreamsOf(FStreams).subtitles) {
        std::string path = FTempDir + "subtitles_" + std::to_string(stream) + ".srt";
        auto info = std::find_if(FStreams.begin(), FStreams.end(),
                                 [&](const StreamInfo& s) { return s.index == stream; });
        FExport.subtitles.push_back({path, info->language});
        FExport.runs.push_back({CmdSubtitleCues(FExport.ffmpeg, FInFile, stream, path),
                                static_cast<double>(FDuration), true,
                                "Subtitle extraction failed"});
    }
}

// Cuts the extracted cues to what one target keeps and writes them to files of their own, leaving
// the extracted ones whole for the next target. A stream with no cue left drops out of that
// target.
std::vector<SubtitleTrack> ClipEditor::CutSubtitles(const ExportTarget& target) const {
    std::vector<SubtitleTrack> tracks;
    for (const SubtitleTrack& source : FExport.subtitles) {
        std::vector<SubtitleCue> cues =
            CutCues(CuesFromSrt(ReadTextFile(source.path)), target.kept);
        // ffmpeg reads no stream from an empty SubRip file.
        if (cues.empty()) continue;
        // Takes off ".srt" and adds the target's suffix: "subtitles_2.srt" becomes
        // "subtitles_2_kept", the suffix and ".srt".
        std::string path =
            source.path.substr(0, source.path.size() - 4) + "_kept" + target.suffix + ".srt";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // when ffmpeg opens it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << SrtFromCues(cues);
        tracks.push_back({path, source.language});
    }
    return tracks;
}

void ClipEditor::RunJoin(const Command& cmd, bool limited, Then then) {
    // A Stop that came between two processes has no run to end, so it is caught here before the
    // next join or the retry starts.
    if (FAction.Stopping()) return EndStopped(false);
    const int steps = FExport.steps;
    FFmpegRequest request{cmd};
    request.timeoutMs = limited ? FRunLimitMs : -1;
    request.progress = true;
    // The joins share the last step, one after another.
    const double joins = static_cast<double>(FExport.targets.size());
    const double joined = static_cast<double>(FExport.joined);
    request.expectedSeconds = FExport.keptSeconds / joins;
    auto onProgress = [this, steps, joins, joined](const ProgressFigures& figures) {
        // A negative fraction counts as 0. With four runs and two joins, the second half done,
        // join is (1 + 0.5) / 2 = 0.75 and the bar stands at (4 + 0.75) / 5 = 0.95.
        const double join = (joined + std::max(figures.fraction, 0.0)) / joins;
        FView.ShowProgress((steps - 1 + join) / steps, "Join: " + ProgressText(figures));
    };
    Run(std::move(request), onProgress, std::move(then));
}

void ClipEditor::StartPieces() {
    const int runs = static_cast<int>(FExport.runs.size());
    FFmpegScheduler::Plan plan;
    // Never more lanes than runs and never fewer than one for an empty plan: FParallelRuns of 4
    // gives 2 lanes for two runs and 1 for none.
    plan.lanes = std::min(FParallelRuns > 0 ? FParallelRuns : CoreLanes(runs), std::max(runs, 1));
    plan.failureStopsLater = true;
    plan.next = [this, next = std::size_t{0}]() mutable -> FFmpegScheduler::Job {
        // An empty job tells the scheduler that there are no more runs.
        if (next >= FExport.runs.size()) return {};
        return
            [this, run = FExport.runs[next++]](FFmpegLane& lane, FFmpegScheduler::Finish finish) {
                StartPiece(lane, run, std::move(finish));
            };
    };
    plan.ended = [this](const PlanEnd& end) { PiecesEnded(end); };
    FPieces.Begin(std::move(plan));
    // If the plan is already over when Begin returns, the progress text must not cover what
    // PiecesEnded has shown.
    if (FPieces.Busy()) ShowPieces();
}

void ClipEditor::StartPiece(FFmpegLane& lane, const ExportRun& run,
                            FFmpegScheduler::Finish finish) {
    FFmpegRequest request{run.cmd};
    request.timeoutMs = run.limited ? FRunLimitMs : -1;
    request.progress = true;
    request.expectedSeconds = run.seconds;
    auto onProgress = [this, &lane](const ProgressFigures& figures) {
        FFmpegScheduler::Progress(lane, figures.fraction);
        // The text follows one lane for as long as it is busy, then the next lane that reports;
        // otherwise the figures would jump between runs.
        if (!FExport.shown || !FExport.shown->busy) FExport.shown = &lane;
        if (FExport.shown == &lane) FExport.figures = ProgressText(figures);
        ShowPieces();
    };
    lane.ffmpeg.RunProcess(std::move(request), onProgress,
                           [this, &lane, finish = std::move(finish)](const FFmpegEnd& end) {
                               FAction.Step([&] {
                                   if (FExport.shown == &lane) FExport.figures.clear();
                                   // This may end the whole plan and so run PiecesEnded, which is
                                   // why Busy() is asked again before progress is shown.
                                   finish(end.code);
                                   if (FPieces.Busy()) ShowPieces();
                               });
                           });
}

void ClipEditor::PiecesEnded(const PlanEnd& end) {
    // A run that a failure or Stop ended says nothing more; of those that failed, the first in
    // order is named, as if they had run one after another.
    if (!end.failures.empty()) {
        Box(MsgKind::Error,
            FExport.runs[static_cast<std::size_t>(end.failures[0].order - 1)].failure);
        return FAction.End();
    }
    if (FAction.Stopping()) return EndStopped(false);
    // Subtitle runs may have been made even if no range is kept, so it is the pieces that are
    // counted here, not the runs.
    if (FExport.pieces.empty()) {
        Box(MsgKind::Warning, "No segments left (all deleted?)");
        return FAction.End();
    }
    JoinNext();
}

void ClipEditor::ShowPieces() {
    const int steps = FExport.steps;
    // The run that ends next, of all but the join.
    const int next = std::min(FPieces.Ended() + 1, steps - 1);
    FView.ShowProgress(
        FPieces.Position() / steps,
        "Cut " + std::to_string(next) + "/" + std::to_string(steps - 1) + ": " + FExport.figures);
}

namespace {

// Writes a concat list into the working folder and gives its path.
std::string WriteList(const std::string& path, const std::vector<ConcatEntry>& entries) {
    {
        // The inner block closes the stream, so that the list is fully written before StripUtf8Bom
        // works on the file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << ConcatList(entries);
    }
    StripUtf8Bom(path);
    return path;
}

}  // namespace

// The pieces joined. Parts cut to the frame are placed by their durations, so that picture and
// sound meet at every join; the subtitles are cut and moved as the picture is.
void ClipEditor::JoinNext() {
    const ExportTarget& target = FExport.targets[FExport.joined];
    FExport.output = AbsolutePath(target.typed);
    std::string list = WriteList(FTempDir + "list" + target.suffix + ".txt", target.pieces);
    const std::vector<SubtitleTrack> subtitles = CutSubtitles(target);
    std::string chapters;
    if (!target.chapters.empty()) {
        // All targets share this name, which works because their joins run one after another.
        chapters = FTempDir + "chapters.txt";
        std::ofstream(chapters, std::ios::binary | std::ios::trunc) << target.chapters;
    }
    // Holds the path by value, as the retry uses it after JoinNext has returned.
    auto withChapters = [chapters](Command join) {
        return chapters.empty() ? join : WithChapters(std::move(join), chapters);
    };
    // ffmpeg writes to a path beside the real output; only AfterJoin puts the result in place, so
    // a failed or stopped join leaves an earlier output file as it was.
    const std::string part = FreshPartPath(FExport.output);
    if (FExport.exact) {
        Command join =
            CmdJoinParts(FExport.ffmpeg, list, subtitles, FExport.exact->timescale, part);
        return RunJoin(withChapters(join), true, [this](int code) { AfterJoin(code); });
    }
    // A cropped export's join encodes its sound: it runs without limit.
    const bool cropped = !FExport.crop.empty();
    Command join = cropped ? CmdJoinCropped(FExport.ffmpeg, list, subtitles, part)
                           : CmdConcatCopy(FExport.ffmpeg, list, part);
    RunJoin(withChapters(join), !cropped, [=](int code) {
        // A stopped join must not be taken for a failed one, or Stop would set off the retry.
        if (code == 0 || code == kStopped) return AfterJoin(code);
        FView.SetStatus("Concatenation failed, retrying with re-encode...");
        // The retry encodes everything again, so it runs without the time limit, and writes to the
        // same part path.
        RunJoin(withChapters(CmdConcatEncode(FExport.ffmpeg, list, subtitles, part)), false,
                [this](int encoded) { AfterJoin(encoded); });
    });
}

void ClipEditor::AfterJoin(int code) {
    // Asked before the general failure below, since a stopped run also ends with a code other than
    // 0 and would bring up the error box.
    if (code == kStopped) return EndStopped(true);
    if (code != 0) {
        DropPart(FExport.output);
        Box(MsgKind::Error,
            "Concatenation failed (segment codecs differ? Try crop/re-encode mode)");
        return FAction.End();
    }
    if (Result<void> placed = PlacePart(FExport.output); !placed) {
        DropPart(FExport.output);
        FView.SetStatus(placed.Error());
        Box(MsgKind::Error, placed.Error());
        return FAction.End();
    }
    // Counted only once the file is in place, so that ExportedFiles names finished files alone.
    // The new count is also the index of the target JoinNext takes up.
    if (++FExport.joined < FExport.targets.size()) return JoinNext();
    ExportComplete();
}

void ClipEditor::ExportComplete() {
    const std::vector<MovedCut>& moved = FExport.plan.moved;
    FView.SetStatus("Export complete: " + TargetsText(FExport.targets) + MovedCutsText(moved));
    std::string box = "Export complete!";
    for (const ExportTarget& target : FExport.targets) box += "\r\n" + target.typed;
    // Only a video that cannot be bridged has its cuts moved: the box says so too.
    if (!moved.empty())
        box +=
            "\r\n\r\nThis video cannot be cut between key frames, so these cuts moved to "
            "key frames: " +
            MovedCutsList(moved);
    Box(MsgKind::Information, box);
    FAction.End();
}

// `joining` is true only when a join was running, since only then can there be a part file to
// drop.
void ClipEditor::EndStopped(bool joining) {
    // A join that Stop ended leaves nothing half-made behind, and the output as it was.
    if (joining) DropPart(FExport.output);
    FView.SetStatus(kStoppedStatus);
    FAction.End();
}

// After an export that stopped or failed, these are the targets finished before that: with three
// targets and a stop during the second join, only the first.
std::vector<std::string> ClipEditor::ExportedFiles() const {
    std::vector<std::string> files;
    for (size_t i = 0; i < FExport.joined && i < FExport.targets.size(); ++i)
        files.push_back(FExport.targets[i].typed);
    return files;
}

// True lets the window close. With no marks listed there is nothing to lose and no question is
// asked.
bool ClipEditor::FormCloseQuery() {
    if (FSegments.empty()) return true;
    return FDialogs.ShowMessage(
               {MsgKind::Confirmation, "Discard the marked segments?", kYes | kNo}) == kYes;
}

}  // namespace velmora
