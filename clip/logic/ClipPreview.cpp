#include "clip/logic/ClipPreview.h"

#include <algorithm>

#include "clip/logic/ClipLogic.h"
#include "clip/logic/FrameClock.h"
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
    FPaused = false;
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
    if (FPlaying && FPaused) return Resume();
    if (FPlaying) {
        // The caption follows the press: the player tells that it has paused only a while later.
        FVLC->Pause();
        FPaused = true;
        FView.SetPlayCaption("Play");
        // The time is the paused picture's.
        const std::int64_t us = FVLC->GetTime() * 1000;
        const FrameClock& frames = FEditor.Frames();
        FPositionUs = frames.Count() > 0 ? frames.TimeOf(frames.FrameAt(us)) : us;
        ShowPosition();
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
    FPositionUs = PositionUs() >= Millis(FEditor.Duration()) * 1000 ? 0 : PositionUs();
    // libVLC 3 ignores a position given before playback starts: seek once it plays.
    FVLC->Play();
    FVLC->SetTime(FPositionUs / 1000);
    FPlaying = true;
    FView.SetPlayCaption("Stop");
    FView.StartPlayTimer();
}

void ClipPreview::Resume() {
    FVLC->Play();
    FPaused = false;
    FView.SetPlayCaption("Stop");
}

void ClipPreview::ShowPosition() {
    {
        BusyScope syncing(FSyncing);
        FView.SetTrackPosition(static_cast<int>(FPositionUs / 1000000));
    }
    FView.SetTimeText(
        PositionText(FPositionUs, FEditor.Duration(), FEditor.Frames().FrameAt(FPositionUs)));
}

void ClipPreview::SeekTo(std::int64_t us) {
    if (FEditor.InFile().empty()) return;
    FPositionUs = std::clamp<std::int64_t>(us, 0, EndUs());
    ShowPosition();
    if (FPlaying) {
        if (FVLC && FVLC->IsOpen()) FVLC->SetTime(FPositionUs / 1000);
    } else {
        FView.RestartFrameTimer();
    }
}

std::int64_t ClipPreview::PositionUs() const {
    // The track bar moved without telling (a load resets it quietly): its second counts.
    if (FView.TrackPosition() != FPositionUs / 1000000) return Millis(FView.TrackPosition()) * 1000;
    return FPositionUs;
}

std::int64_t ClipPreview::EndUs() const {
    const FrameClock& frames = FEditor.Frames();
    const std::int64_t last = frames.Count() > 0 ? frames.TimeOf(frames.Count() - 1) : 0;
    return std::max(Millis(FEditor.Duration()) * 1000, last);
}

void ClipPreview::StepFrames(int frames) {
    if (!FEditor.InFile().empty()) SeekTo(FEditor.Frames().Step(PositionUs(), frames));
}

void ClipPreview::JumpToKey(bool forward) {
    const FrameClock& frames = FEditor.Frames();
    auto key = forward ? frames.KeyAfter(PositionUs()) : frames.KeyBefore(PositionUs());
    if (key && !FEditor.InFile().empty()) SeekTo(*key);
}

void ClipPreview::TrackBarChange() {
    if (FEditor.InFile().empty() || FSyncing) return;
    FPositionUs = Millis(FView.TrackPosition()) * 1000;
    ShowPosition();
    if (FPlaying) {
        if (FVLC && FVLC->IsOpen()) FVLC->SetTime(Millis(FView.TrackPosition()));
    } else {
        FView.RestartFrameTimer();  // the frame follows the last movement
    }
}

void ClipPreview::TimerTick() {
    FView.StopFrameTimer();
    if (!FEditor.InFile().empty()) FEditor.ShowFrameAt(PositionUs());
}

void ClipPreview::StepTrack(int seconds) {
    if (FEditor.InFile().empty()) return;
    FView.SetTrackPosition(std::clamp(FView.TrackPosition() + seconds, 0, FEditor.Duration()));
}

void ClipPreview::PlayTick() {
    if (!FPlaying || !FVLC || !FVLC->IsOpen() || FVLC->GetLength() <= 0) return;
    std::int64_t t = FVLC->GetTime();
    // Paused, the position is the one the user moved to.
    if (!FPaused) {
        FPositionUs = t * 1000;
        ShowPosition();
    }
    if (!FVLC->IsPlaying() && t >= FVLC->GetLength() - kEndSlackMs) {
        StopPreview();
        FView.RestartFrameTimer();  // the still of where playback ended, not of where it began
    }
}

}  // namespace velmora
