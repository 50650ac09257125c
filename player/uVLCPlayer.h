#pragma once
// TVLCPlayer: plays one video file inside a window of the caller's through libVLC 3. The
// library is not linked: it is looked for at run time and bound entry point by entry point,
// so the program works without it. Every operation is a no-op (or answers 0 / false) while no
// player exists, and an entry point the library lacks is never called. It is the VideoPlayer of
// the clip editor's preview.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/library.h"
#include "player/VideoPlayer.h"

namespace velmora {

// Where the library is looked for: programDir + "vlc/libvlc.so.5", programDir + "libvlc.so.5",
// then each of systemPaths. A library in one of the program's own folders takes its plugins
// from the "plugins" folder beside it.
struct VlcLocations {
    std::string programDir;  // with a trailing "/"
    std::vector<std::string> systemPaths;
};

// The program's folder and the system's library folders.
VlcLocations DefaultVlcLocations();

// The first candidate of `where` that exists as a file; empty when there is none.
std::string FindLibvlc(const VlcLocations& where);

// The plugin folder the player's library needs: "plugins" beside the library found now when it
// lies in the program's own folders; when none is found anywhere, "vlc/plugins" of the program
// folder, where the vlc component brings its plugins should it arrive while the program runs.
// Empty for the system's library, which finds its own.
std::string VlcPluginPath(const VlcLocations& where);

// Sets VLC_PLUGIN_PATH (which VLC 3 reads instead of an argument) to VlcPluginPath when that is
// not empty. Called once at program start, before any thread exists: the environment is never
// changed while other threads may read it.
void SetVlcPluginPath(const VlcLocations& where = DefaultVlcLocations());

class TVLCPlayer : public VideoPlayer {
public:
    explicit TVLCPlayer(VlcLocations where = DefaultVlcLocations());
    ~TVLCPlayer() override;
    TVLCPlayer(const TVLCPlayer&) = delete;
    TVLCPlayer& operator=(const TVLCPlayer&) = delete;

    // Finds, loads and binds the library once; true when the four required entry points exist.
    bool Load() override;
    // Attaches the file to the player and binds the player to the X11 window `AParent`;
    // does not start playback.
    bool Open(std::uintptr_t AParent, const std::string& AFile) override;
    // Detaches the player from the window and releases the current media; the player stays.
    void Reset() override;
    void Play() override;
    void Pause() override;
    void Toggle() override;
    // Detaches the player from the window, then stops it.
    void Stop();
    void SetTime(std::int64_t AMs) override;
    std::int64_t GetTime() override;
    std::int64_t GetLength() override;
    bool IsPlaying() override;
    // Waits until playback has stopped or the time is up; true when it has stopped.
    bool WaitStopped(std::uint32_t TimeoutMs);

    bool LibLoaded() const { return FLoaded; }
    bool IsOpen() const override { return FOpen; }
    // Folder of the library found, with a trailing "/"; empty before a successful search.
    const std::string& VlcDir() const { return FVlcDir; }

private:
    using Instance = void*;
    using Player = void*;
    using Media = void*;

    void Detach();

    VlcLocations FWhere;
    platform::Library FLibHandle;
    bool FLoaded = false;
    Instance FVLC = nullptr;
    Media FMedia = nullptr;
    Player FMP = nullptr;
    bool FOpen = false;
    std::string FVlcDir;

    Instance (*FLibvlcNew)(int, const char* const*) = nullptr;
    void (*FLibvlcRelease)(Instance) = nullptr;
    Media (*FLibvlcMediaNewPath)(Instance, const char*) = nullptr;
    void (*FLibvlcMediaRelease)(Media) = nullptr;
    Player (*FLibvlcMediaPlayerNew)(Instance) = nullptr;
    void (*FLibvlcMediaPlayerRelease)(Player) = nullptr;
    void (*FLibvlcMediaPlayerSetMedia)(Player, Media) = nullptr;
    int (*FLibvlcMediaPlayerPlay)(Player) = nullptr;
    void (*FLibvlcMediaPlayerPause)(Player) = nullptr;
    void (*FLibvlcMediaPlayerStop)(Player) = nullptr;
    void (*FLibvlcMediaPlayerSetXwindow)(Player, std::uint32_t) = nullptr;
    std::int64_t (*FLibvlcMediaPlayerGetLength)(Player) = nullptr;
    void (*FLibvlcMediaPlayerSetTime)(Player, std::int64_t) = nullptr;
    std::int64_t (*FLibvlcMediaPlayerGetTime)(Player) = nullptr;
    int (*FLibvlcMediaPlayerIsPlaying)(Player) = nullptr;
};

}  // namespace velmora
