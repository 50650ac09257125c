#include "clip/logic/ClipPreview.h"

#include <algorithm>

#include "clip/logic/ClipLogic.h"
#include "core/BusyScope.h"

namespace velmora {
namespace {

// The player reports a time this close to the length when a video has played to its end.
constexpr std::int64_t kEndSlackMs = 800;

std::int64_t Millis(int second) { return static_cast<std::int64_t>(second) * 1000; }

}  // namespace

void ClipPreview::StopPreview() {
    FView.StopPlayTimer();
    FPlaying = false;
    FView.SetPlayCaption("Play");
    FView.ShowVideoPanel(false);
    if (FVLC) FVLC->Reset();
}

void ClipPreview::FormClose() {
    StopPreview();
    FVLC.reset();
}

void ClipPreview::BtnOpenClick() {
    if (FEditor.Refused()) return;
    if (FPlaying && FVLC) FVLC->Pause();
    auto file = FDialogs.PickOpenFile(
        {"Select MP4 file", "Video files (*.mp4 *.ts *.mkv *.mov);;All files (*)"});
    if (!file) {
        if (FPlaying && FVLC) FVLC->Play();
        return;
    }
    OpenFile(*file);
}

void ClipPreview::OpenFile(const std::string& file) {
    if (FEditor.Refused()) return;
    FView.SetClipPath(file);
    FEditor.PrepareWorkDir();
    // Playback starts once the file has loaded, unless the window has been closed meanwhile.
    FEditor.LoadFile(file, [this] {
        if (FView.Showing()) BtnPlayClick();
    });
}

void ClipPreview::BtnPlayClick() {
    if (FEditor.Refused()) return;
    if (FEditor.InFile().empty()) {
        FDialogs.ShowMessage({MsgKind::Warning, "Please open a video first", kOk});
        return;
    }
    if (!FVLC) {
        FVLC = FMakePlayer();
        if (!FVLC->Load()) {
            FDialogs.ShowMessage(
                {MsgKind::Error, "VLC runtime (libvlc.so.5) not found. Please install VLC.", kOk});
            return;
        }
    }
    if (FPlaying) {
        FVLC->Toggle();
        FView.SetPlayCaption(FVLC->IsPlaying() ? "Stop" : "Play");
        return;
    }
    if (!FVLC->IsOpen()) {
        FView.ShowVideoPanel(true);
        if (!FVLC->Open(FView.VideoSurface(), FEditor.InFile())) {
            FView.ShowVideoPanel(false);
            FDialogs.ShowMessage({MsgKind::Error, "Failed to open video in VLC player", kOk});
            return;
        }
    }
    int start = FView.TrackPosition() >= FEditor.Duration() ? 0 : FView.TrackPosition();
    // libVLC 3 ignores a position given before playback starts: seek once it plays.
    FVLC->Play();
    FVLC->SetTime(Millis(start));
    FPlaying = true;
    FView.SetPlayCaption("Stop");
    FView.StartPlayTimer();
}

void ClipPreview::TrackBarChange() {
    if (FEditor.InFile().empty()) return;
    FView.SetTimeText(TimeText(FView.TrackPosition()) + " / " + TimeText(FEditor.Duration()));
    if (FSyncing) return;
    if (FPlaying) {
        if (FVLC && FVLC->IsOpen()) FVLC->SetTime(Millis(FView.TrackPosition()));
    } else {
        FView.RestartFrameTimer();  // the frame follows the last movement
    }
}

void ClipPreview::TimerTick() {
    FView.StopFrameTimer();
    if (!FEditor.InFile().empty()) FEditor.ShowFrame(FView.TrackPosition());
}

void ClipPreview::StepTrack(int seconds) {
    if (FEditor.InFile().empty()) return;
    FView.SetTrackPosition(std::clamp(FView.TrackPosition() + seconds, 0, FEditor.Duration()));
}

void ClipPreview::PlayTick() {
    if (!FPlaying || !FVLC || !FVLC->IsOpen() || FVLC->GetLength() <= 0) return;
    std::int64_t t = FVLC->GetTime();
    int second = static_cast<int>(t / 1000);
    {
        BusyScope syncing(FSyncing);
        FView.SetTrackPosition(second);
    }
    FView.SetTimeText(TimeText(second) + " / " + TimeText(FEditor.Duration()));
    if (!FVLC->IsPlaying() && t >= FVLC->GetLength() - kEndSlackMs) StopPreview();
}

}  // namespace velmora
