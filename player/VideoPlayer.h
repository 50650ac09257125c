#pragma once
// What the clip editor's preview asks of a video player. TVLCPlayer plays through libVLC; the
// preview's tests give a stand-in.

#include <cstdint>
#include <string>

namespace velmora {

class VideoPlayer {
public:
    virtual ~VideoPlayer() = default;

    // Finds and binds what the player needs; false when it cannot play at all.
    virtual bool Load() = 0;
    // Attaches the file and binds the player to the native window `AParent`; no playback yet.
    virtual bool Open(std::uintptr_t AParent, const std::string& AFile) = 0;
    // Detaches the player from the window and lets go of the file; the player stays.
    virtual void Reset() = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual void Toggle() = 0;
    virtual void SetTime(std::int64_t AMs) = 0;
    virtual std::int64_t GetTime() = 0;
    virtual std::int64_t GetLength() = 0;
    virtual bool IsPlaying() = 0;
    virtual bool IsOpen() const = 0;
};

}  // namespace velmora
