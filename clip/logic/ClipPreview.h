#pragma once
// The clip window's preview playback, free of widgets: opening a file and starting it, Play and
// Stop, the track bar seeking the player or asking for a still frame, and the poll that moves
// the track bar with the player and notices the end of the video. The window reaches it through
// PreviewView; the player is a VideoPlayer made on the first Play.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "clip/logic/ClipEditor.h"
#include "platform/dialogs.h"
#include "player/VideoPlayer.h"

namespace velmora {

// What the preview reads from and does to the clip window.
class PreviewView {
public:
    virtual ~PreviewView() = default;
    // Shows the video surface instead of the still frame, or the still frame again.
    virtual void ShowVideoPanel(bool show) = 0;
    // The native window the player draws into.
    virtual std::uintptr_t VideoSurface() = 0;
    virtual void SetPlayCaption(const std::string& caption) = 0;
    virtual void SetClipPath(const std::string& path) = 0;
    virtual int TrackPosition() const = 0;
    // Moves the track bar as the user would; its change handler (TrackBarChange) runs.
    virtual void SetTrackPosition(int second) = 0;
    virtual void SetTimeText(const std::string& text) = 0;
    // The still frame follows once, a while after the last restart.
    virtual void RestartFrameTimer() = 0;
    virtual void StopFrameTimer() = 0;
    // PlayTick runs every little while until stopped.
    virtual void StartPlayTimer() = 0;
    virtual void StopPlayTimer() = 0;
    // False once the window has been closed.
    virtual bool Showing() const = 0;
};

using PlayerFactory = std::function<std::unique_ptr<VideoPlayer>()>;

class ClipPreview {
public:
    ClipPreview(PreviewView& view, ClipEditor& editor, Dialogs& dialogs, PlayerFactory makePlayer)
        : FView(view), FEditor(editor), FDialogs(dialogs), FMakePlayer(std::move(makePlayer)) {}

    // Open and Play are refused while a load or an export runs (ClipEditor::Refused); an
    // opened file starts playing once it has loaded.
    void BtnOpenClick();
    // Opens `file` as the picker does: loads it, then plays it.
    void OpenFile(const std::string& file);
    void BtnPlayClick();
    void TrackBarChange();
    void TimerTick();
    void PlayTick();
    // Moves the track bar by `seconds`, within the video, as a drag would.
    void StepTrack(int seconds);
    // Moves to `us` (within the video) as the track bar does, to the microsecond: the player
    // seeks during playback, the still follows otherwise.
    void SeekTo(std::int64_t us);
    // One frame on (1) or back (-1), and to the next or previous key frame.
    void StepFrames(int frames);
    void JumpToKey(bool forward);
    // A video has loaded: the position is its start.
    void ResetPosition() { FPositionUs = 0; }
    // Where the preview stands, to the microsecond: the track bar's second, or finer after a
    // frame step, a key jump or a seek.
    std::int64_t PositionUs() const;
    // The last place a seek may go: the end of the track bar, or the last frame's start when
    // later (the track bar counts whole seconds).
    std::int64_t EndUs() const;
    // Ends playback: the player is reset and kept.
    void StopPreview();
    // Ends playback and frees the player.
    void FormClose();

    bool Playing() const { return FPlaying; }
    VideoPlayer* Player() const { return FVLC.get(); }

private:
    // The position's time text, and the track bar at its second.
    void ShowPosition();
    void Resume();

    PreviewView& FView;
    ClipEditor& FEditor;
    Dialogs& FDialogs;
    PlayerFactory FMakePlayer;
    // Playback is on (playing, or paused by the user).
    bool FPlaying = false;
    // Paused by the user during playback.
    bool FPaused = false;
    // True only while the preview itself moves the track bar to FPositionUs, so that the move
    // neither seeks the player nor rounds the position to the second.
    bool FSyncing = false;
    std::int64_t FPositionUs = 0;
    std::unique_ptr<VideoPlayer> FVLC;
};

}  // namespace velmora
