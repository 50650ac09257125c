#include "ClipPreview.h"

#include "BusyScope.h"
#include "ClipLogic.h"

namespace velmora {
namespace {

// The player reports a time this close to the length when a video has played to its end.
constexpr std::int64_t kEndSlackMs = 800;

std::int64_t Millis(int second) { return static_cast<std::int64_t>(second) * 1000; }

}  // namespace

void ClipPreview::StopPreview() {
    view_.StopPlayTimer();
    FPlaying = false;
    view_.SetPlayCaption("Play");
    view_.ShowVideoPanel(false);
    if (FVLC) FVLC->Reset();
}

void ClipPreview::FormClose() {
    StopPreview();
    FVLC.reset();
}

void ClipPreview::BtnOpenClick() {
    if (editor_.Busy()) return;
    if (FPlaying && FVLC) FVLC->Pause();
    auto file =
        dialogs_.PickOpenFile({"Select MP4 file", "Video files (*.mp4 *.ts *.mkv);;All files (*)"});
    if (!file) {
        if (FPlaying && FVLC) FVLC->Play();
        return;
    }
    view_.SetClipPath(*file);
    editor_.PrepareWorkDir();
    editor_.LoadFile(*file);
    // The window may have been closed at the load's message-processing point.
    if (!editor_.InFile().empty() && view_.Showing()) BtnPlayClick();
}

void ClipPreview::BtnPlayClick() {
    if (editor_.InFile().empty()) {
        dialogs_.ShowMessage({MsgKind::Warning, "Please open a video first", kOk});
        return;
    }
    if (!FVLC) {
        FVLC = makePlayer_();
        if (!FVLC->Load()) {
            dialogs_.ShowMessage(
                {MsgKind::Error, "VLC runtime (libvlc.so.5) not found. Please install VLC.", kOk});
            return;
        }
    }
    if (FPlaying) {
        FVLC->Toggle();
        view_.SetPlayCaption(FVLC->IsPlaying() ? "Stop" : "Play");
        return;
    }
    if (!FVLC->IsOpen()) {
        view_.ShowVideoPanel(true);
        if (!FVLC->Open(view_.VideoSurface(), editor_.InFile())) {
            view_.ShowVideoPanel(false);
            dialogs_.ShowMessage({MsgKind::Error, "Failed to open video in VLC player", kOk});
            return;
        }
    }
    int start = view_.TrackPosition() >= editor_.Duration() ? 0 : view_.TrackPosition();
    // libVLC 3 ignores a position given before playback starts: seek once it plays.
    FVLC->Play();
    FVLC->SetTime(Millis(start));
    FPlaying = true;
    view_.SetPlayCaption("Stop");
    view_.StartPlayTimer();
}

void ClipPreview::TrackBarChange() {
    if (editor_.InFile().empty()) return;
    view_.SetTimeText(TimeText(view_.TrackPosition()) + " / " + TimeText(editor_.Duration()));
    if (FSyncing) return;
    if (FPlaying) {
        if (FVLC && FVLC->IsOpen()) FVLC->SetTime(Millis(view_.TrackPosition()));
    } else {
        view_.RestartFrameTimer();  // the frame follows the last movement
    }
}

void ClipPreview::TimerTick() {
    view_.StopFrameTimer();
    if (!editor_.InFile().empty() && !editor_.Busy()) editor_.ShowFrame(view_.TrackPosition());
}

void ClipPreview::PlayTick() {
    if (!FPlaying || !FVLC || !FVLC->IsOpen() || FVLC->GetLength() <= 0) return;
    std::int64_t t = FVLC->GetTime();
    int second = static_cast<int>(t / 1000);
    {
        BusyScope syncing(FSyncing);
        view_.SetTrackPosition(second);
    }
    view_.SetTimeText(TimeText(second) + " / " + TimeText(editor_.Duration()));
    if (!FVLC->IsPlaying() && t >= FVLC->GetLength() - kEndSlackMs) StopPreview();
}

}  // namespace velmora
