#pragma once
// The clip editor's actions, free of widgets: loading and probing a video, still frames, the
// delete-segment marks and the export. The window reaches them through ClipView.

#include <atomic>
#include <string>
#include <vector>

#include "ClipLogic.h"
#include "FFmpegTool.h"
#include "JpegImage.h"
#include "dialogs.h"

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
    // Lets the window paint and take input once, before a long run.
    virtual void ProcessMessages() = 0;
    // Lets the window paint and take input while ffmpeg runs for a load or an export.
    virtual void Pump() = 0;
    // The slim progress bar: `fraction` (0 to 1) of the export with its figures, or busy
    // without figures while a file loads (`fraction` below 0); empty again with 0 and "".
    virtual void ShowProgress(double fraction, const std::string& text) = 0;
    // An export has begun (true) or ended (false): its Stop works only in between.
    virtual void SetExporting(bool exporting) = 0;
};

// The limit of probes, frame grabs, copy cuts and the copy join. Re-encoding runs wait without
// limit: a cropped export of more than about half a minute of video cannot finish within it.
inline constexpr int kClipRunLimitMs = 30000;

class ClipEditor {
public:
    // `runLimitMs` is kClipRunLimitMs in the program; tests shorten it.
    ClipEditor(ClipView& view, Dialogs& dialogs, int runLimitMs = kClipRunLimitMs)
        : FView(view), FDialogs(dialogs), FRunLimitMs(runLimitMs) {}

    // Sets FTempDir to the clip working folder and creates it for this user alone. A folder
    // that is refused (a link, or someone else's) counts as one that cannot be created:
    // nothing is written into it and every probe comes back empty.
    void PrepareWorkDir();

    // Loads one video into the editor; every outcome is shown in the window. Refused while an
    // action runs (from a message-processing point inside it).
    void LoadFile(const std::string& Fn);
    int ProbeDuration(const std::string& path);
    std::string ProbeVideoSize(const std::string& path);
    // The packets of the first video stream, read by ffprobe (written to "packets.txt") without
    // decoding anything; empty when there is no video, no ffprobe, or the run fails.
    std::vector<VideoPacket> ReadVideoPackets(const std::string& path);
    // Grabs the frame at `second` of the loaded video and shows it; silent on failure.
    void ShowFrame(int second);

    void BtnStartClick();
    void BtnEndClick();
    void BtnDelClick();
    void BtnClearClick();
    void BtnOutClick();
    void BtnExportClick();
    // Whether the window may close: with delete segments marked, only when the user agrees to
    // discard them.
    bool FormCloseQuery();
    // Ends a running export: ffmpeg is asked to quit (then terminated, then killed), the
    // status reads "Stopped" and a partly joined output is deleted. Nothing otherwise.
    void Stop() {
        if (FExporting) FStop = true;
    }
    bool Exporting() const { return FExporting; }

    bool Busy() const { return FBusy; }
    const std::string& InFile() const { return FInFile; }
    int Duration() const { return FDuration; }
    const std::string& WorkDir() const { return FTempDir; }
    int MarkA() const { return FMarkA; }
    int MarkB() const { return FMarkB; }
    const std::vector<Segment>& Segments() const { return FSegments; }
    const std::vector<VideoPacket>& VideoPackets() const { return FVideo; }

private:
    // ffmpeg's console text for `path`, written to FTempDir + `name`; empty without ffmpeg.
    std::string RunProbe(const std::string& path, const std::string& name);
    // One run of the export, step `step` of `steps`, whose output will last `seconds`: its
    // progress on the slim bar, the window pumped, Stop watched. `limited` runs end after
    // FRunLimitMs.
    int RunExportStep(const Command& cmd, int step, int steps, double seconds, bool limited);
    void ExportSteps(const std::string& ffmpeg, const std::string& typed, const std::string& output,
                     const std::vector<Piece>& kept);
    void Box(MsgKind kind, const std::string& text);

    ClipView& FView;
    Dialogs& FDialogs;
    const int FRunLimitMs;
    std::string FInFile;
    int FDuration = 0;
    // The loaded video's packets, where its copy cuts may begin and end.
    std::vector<VideoPacket> FVideo;
    std::string FTempDir;
    bool FWorkDirReady = false;
    int FMarkA = -1;
    int FMarkB = -1;
    // The delete segments, one per row of the window's list, in the order they were added.
    std::vector<Segment> FSegments;
    bool FBusy = false;
    bool FExporting = false;
    std::atomic<bool> FStop{false};
};

}  // namespace velmora
