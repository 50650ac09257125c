#pragma once
// The clip editor's actions, free of widgets: loading and probing a video, still frames, the
// delete-segment marks and the export. The window reaches them through ClipView. ffmpeg and
// ffprobe run on worker threads (FFmpegRunner): an action starts its first run and returns, and
// each next step starts from the end of the run before, on the owner's thread (an export's
// pieces side by side, each on a lane of its own).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clip/logic/ClipLogic.h"
#include "clip/logic/ExportChoice.h"
#include "clip/logic/FrameClock.h"
#include "clip/logic/JpegImage.h"
#include "clip/logic/MarkHistory.h"
#include "core/Action.h"
#include "core/Worker.h"
#include "ffmpeg/FFmpegScheduler.h"
#include "platform/dialogs.h"

namespace velmora {

// What the actions read from and write to the clip window.
class ClipView {
public:
    virtual ~ClipView() = default;
    virtual void SetControlsEnabled(bool enabled) = 0;
    virtual void SetStatus(const std::string& text) = 0;
    virtual void SetVideoSizeText(const std::string& text) = 0;
    virtual void SetTimeText(const std::string& text) = 0;
    virtual int TrackPosition() const = 0;
    // Range 0 to max, position 0.
    virtual void ResetTrack(int max) = 0;
    virtual std::string OutputText() const = 0;
    virtual void SetOutputText(const std::string& text) = 0;
    virtual std::string CropText() const = 0;
    virtual void ShowImage(const Image& image) = 0;
    virtual void AddSegmentRow(const std::string& caption, const std::string& duration) = 0;
    virtual void RemoveSegmentRow(int row) = 0;
    virtual void ClearSegmentRows() = 0;
    // The selected row, -1 when none.
    virtual int SelectedSegmentRow() const = 0;
    // Ends preview playback (the player lives in the window).
    virtual void StopPreview() = 0;
    // The slim progress bar: `fraction` (0 to 1) of the export with its figures, or busy
    // without figures while a file loads (`fraction` below 0); empty again with 0 and "".
    virtual void ShowProgress(double fraction, const std::string& text) = 0;
    // An export has begun (true) or ended (false): its Stop works only in between.
    virtual void SetExporting(bool exporting) = 0;
    // A load or an export has ended: the editor is no longer busy.
    virtual void ActionEnded() = 0;
};

// The limit of probes, frame grabs, copy cuts and the copy join. Re-encoding runs wait without
// limit: a cropped export of more than about half a minute of video cannot finish within it.
inline constexpr int kClipRunLimitMs = 30000;

// The status of a click refused because an export runs.
inline constexpr const char* kExportBusyStatus =
    "An export is running - press Stop export to end it";

class ClipEditor {
public:
    // `post` runs a call later on the thread that owns the editor (the UI thread): the runs
    // report their progress and their end through it. `runLimitMs` is kClipRunLimitMs in the
    // program; tests shorten it.
    ClipEditor(ClipView& view, Dialogs& dialogs, Post post, int runLimitMs = kClipRunLimitMs);

    // Sets FTempDir to this process's own folder inside the clip working folder, both made for
    // this user alone. A folder that is refused (a link, or someone else's) counts as one that
    // cannot be created: nothing is written into it and every probe comes back empty.
    void PrepareWorkDir();

    // Starts loading one video and returns: the two probes, the packet list and the first
    // still, one after another. Every outcome is shown in the window; `loaded` runs once the
    // video has loaded. Refused while a load or an export runs.
    void LoadFile(const std::string& Fn, std::function<void()> loaded = {});
    // Grabs the frame at `second` of the loaded video and shows it; silent on failure, and
    // nothing while a load or an export runs. One grab runs at a time: of the seconds asked
    // for meanwhile, only the last is grabbed, once it has ended.
    void ShowFrame(int second) { ShowFrameAt(second * std::int64_t{1000000}); }
    // The same for the frame showing at `us`, exactly that frame (FrameClock).
    void ShowFrameAt(std::int64_t us);
    bool Grabbing() const { return FStill.Running(); }

    void BtnStartClick();
    void BtnEndClick();
    void BtnDelClick();
    void BtnClearClick();
    // Undo and redo of the delete segments' changes (added, removed, cleared); the window's
    // Ctrl+Z and Ctrl+Shift+Z.
    void Undo();
    void Redo();
    // Whether the marks are kept in the video's project file (ClipProject): written on every
    // change, restored when the video is loaded again. Off unless set (the window sets it).
    void SetKeepProject(bool keep) { FKeepProject = keep; }
    // The shape of the next export: one joined file (the default), a file per kept stretch, or
    // one joined file with a chapter at the start of each.
    void SetExportShape(ExportShape shape) { FShape = shape; }
    void BtnOutClick();
    // Starts the export and returns: the pieces (a copy export of H.264 or H.265: the bridges,
    // copies and other streams of each kept range), side by side, then the join, then the
    // re-encoding join when the copy join of pieces fails.
    void BtnExportClick();
    // How many of an export's pieces run at once: the machine's cores unless set (tests).
    void SetParallelRuns(int runs) { FParallelRuns = runs; }
    // Whether the window may close: with delete segments marked, only when the user agrees to
    // discard them.
    bool FormCloseQuery();
    // Ends a running export: every running ffmpeg is asked to quit (then terminated, then
    // killed), the status reads "Stopped" and a partly joined output is deleted; the output
    // stays as it was. Nothing otherwise.
    void Stop();
    // Refuses an action while a load or an export runs; during an export the status says
    // kExportBusyStatus. True when it refused.
    bool Refused();

    bool Exporting() const { return FExporting; }
    // A load or an export runs.
    bool Busy() const { return FAction.Running(); }
    const std::string& InFile() const { return FInFile; }
    int Duration() const { return FDuration; }
    const std::string& WorkDir() const { return FTempDir; }
    int MarkA() const { return FMarkA; }
    int MarkB() const { return FMarkB; }
    const std::vector<Segment>& Segments() const { return FSegments; }
    const std::vector<VideoPacket>& VideoPackets() const { return FVideo; }
    // The files the last export has saved, as typed, in order: all of them once it completed,
    // those saved before it failed or was stopped otherwise.
    std::vector<std::string> ExportedFiles() const;
    // The frames of the loaded video, from its packets.
    const FrameClock& Frames() const { return FFrames; }

private:
    using Then = std::function<void(int code)>;
    // A still asked for while another is grabbed; `then` runs once it has been shown or not.
    struct FrameRequest {
        std::int64_t us = 0;
        std::function<void()> then;
    };
    // One run that makes a file of the export, and the box when it fails.
    struct ExportRun {
        Command cmd;
        double seconds = 0;
        bool limited = true;  // re-encoding runs are not
        std::string failure;
    };
    // The export under way.
    struct ExportJob {
        std::string ffmpeg;
        std::string typed;   // the output as the user typed it, for the texts
        std::string output;  // and as ffmpeg is given it
        std::string crop;
        // Cut to the frame (bridges and copies), else at key frames or re-encoded.
        std::optional<BridgeFormat> exact{};
        CutPlan plan{};
        std::vector<ExportRun> runs{};  // in the order of the plan
        // The lane whose figures the bar shows, and its last figures.
        const FFmpegLane* shown = nullptr;
        std::string figures{};
        // The files joined: the pieces, or the parts.
        std::vector<ConcatEntry> pieces{};
        // The stretches of the source kept, in order, and the cues of each text subtitle
        // stream, read from the whole file (a cropped export, or one cut to the frame).
        std::vector<TimeSpan> kept{};
        std::vector<SubtitleTrack> subtitles{};
        double keptSeconds = 0;
        int steps = 0;  // each run, then the joins
        // The files joined from the pieces, one after another, and how many have been made.
        std::vector<ExportTarget> targets{};
        size_t joined = 0;
    };

    // Runs one child of the running action; `then` gets its code on the owner's thread.
    void Run(FFmpegRequest request, FFmpegRunner::OnProgress onProgress, Then then);
    // ffmpeg's console text for `path`, written to FTempDir + `name`, to `then`; empty without
    // ffmpeg.
    void RunProbe(const std::string& path, const std::string& name,
                  std::function<void(const std::string&)> then);
    void AfterDurationProbe(const std::string& Fn, const std::string& text,
                            const std::function<void()>& loaded);
    // ffprobe's output of `command` (given ffprobe's path), written to FTempDir + `name`, to
    // `then`; empty without ffprobe or when the run fails.
    void RunFFprobe(const std::function<Command(const std::string&)>& command,
                    const std::string& name, std::function<void(const std::string&)> then);
    // The packets of the first video stream, read by ffprobe (written to "packets.txt")
    // without decoding anything, to `then`; empty when there is no video, no ffprobe, or the
    // run fails.
    void ReadVideoPackets(const std::string& path,
                          std::function<void(std::vector<VideoPacket>)> then);
    // The streams of the file, read by ffprobe (written to "streams.txt"), to `then`; empty
    // without ffprobe or when the run fails.
    void ReadStreams(const std::string& path, std::function<void(std::vector<StreamInfo>)> then);
    void FinishLoad(const std::string& Fn, const std::function<void()>& loaded);
    void GrabFrame(std::int64_t us, std::function<void()> then);
    void GrabNextFrame();
    void StartExport(const std::string& ffmpeg, const std::string& typed);
    // A join of the export, the last step: its progress on the slim bar. `limited` runs end
    // after FRunLimitMs. A Stop that came before it ends the export here.
    void RunJoin(const Command& cmd, bool limited, Then then);
    // The runs of a copy export cut to the frame, and of one cut at key frames or re-encoded.
    void PlanExactExport(const std::vector<Piece>& kept);
    void PlanPieceExport(const std::vector<CutPiece>& pieces);
    // A run for each text subtitle stream, which reads its cues.
    void PlanSubtitles();
    // The cues of each subtitle stream cut and moved as the picture is, as SubRip files in the
    // working folder; a stream without a cue left has none.
    std::vector<SubtitleTrack> CutSubtitles(const ExportTarget& target) const;
    // Runs the export's runs side by side: the first failure in order ends those after it.
    void StartPieces();
    void StartPiece(FFmpegLane& lane, const ExportRun& run, FFmpegScheduler::Finish finish);
    // Once every run has ended: the join, or the end of an export that failed or was stopped.
    void PiecesEnded(const PlanEnd& end);
    // The bar: the ended runs and how far the running ones have come, with the figures of one
    // of them.
    void ShowPieces();
    // The join of the next target: its list, its cues and its chapters.
    void JoinNext();
    void AfterJoin(int code);
    void ExportComplete();
    // The list shown anew, as rows; a change of it kept (undo, the project file).
    void ShowSegments(std::vector<Segment> segments);
    void AddSegmentRow(const Segment& segment);
    void MarksChanged(SegmentList before);
    void KeepMarks();
    // "Stopped", deleting a partly joined output when `joining`.
    void EndStopped(bool joining);
    void Box(MsgKind kind, const std::string& text);

    ClipView& FView;
    Dialogs& FDialogs;
    const int FRunLimitMs;
    std::string FInFile;
    int FDuration = 0;
    // The loaded video's packets, where its copy cuts may begin and end.
    std::vector<VideoPacket> FVideo;
    FrameClock FFrames;
    // Its streams, which the copy export carries and whose picture it bridges.
    std::vector<StreamInfo> FStreams;
    std::string FTempDir;
    bool FWorkDirReady = false;
    int FMarkA = -1;
    int FMarkB = -1;
    // The delete segments, one per row of the window's list, in the order they were added.
    std::vector<Segment> FSegments;
    MarkHistory FHistory;
    bool FKeepProject = false;
    ExportShape FShape = ExportShape::Joined;
    // The running load or export; its stop flag is Stop's, pressed during an export.
    Action FAction;
    bool FExporting = false;
    ExportJob FExport;
    std::optional<FrameRequest> FNextFrame;
    // The load's runs and the export's join, and the stills, which may outlast an action's
    // start.
    FFmpegRunner FRun;
    FFmpegRunner FStill;
    // The export's pieces, side by side.
    int FParallelRuns = 0;  // 0: as many as the machine has cores
    FFmpegScheduler FPieces;
};

}  // namespace velmora
