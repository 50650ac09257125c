/*
 * Finds libVLC on disk, binds its entry points at run time and drives a single media player
 * through them. Load fills the function pointers; Open creates the VLC instance and the player on
 * first use, keeps both for later files and exchanges only the media. The four pointers that Load
 * insists on are called without a null test, because FMP exists only after a successful Load,
 * while the optional ones are tested at each call. SetVlcPluginPath has to run before the first
 * Open, since VLC reads the variable when its instance is created.
 */
#include "player/uVLCPlayer.h"

#include <chrono>
#include <thread>

#include "platform/files.h"
#include "platform/paths.h"

namespace velmora {
namespace {

constexpr const char* kLibName = "libvlc.so.5";

// Fn is deduced from the member, so the signature declared there decides the pointer's type. It
// has to match libVLC's C prototype, because nothing checks it against the library.
template <typename Fn>
void Bind(const platform::Library& library, Fn& field, const char* name) {
    field = library.Function<Fn>(name);
}

}  // namespace

VlcLocations DefaultVlcLocations() {
    return {platform::ProgramDir(),
            {std::string("/usr/lib/") + VELMORA_MULTIARCH + "/" + kLibName,
             std::string("/usr/lib/") + kLibName, std::string("/usr/local/lib/") + kLibName}};
}

std::string FindLibvlc(const VlcLocations& where) {
    std::vector<std::string> candidates;
    // An empty folder is skipped, as it would turn the candidates into names relative to the
    // working directory.
    if (!where.programDir.empty()) {
        candidates.push_back(where.programDir + "vlc/" + kLibName);
        candidates.push_back(where.programDir + kLibName);
    }
    candidates.insert(candidates.end(), where.systemPaths.begin(), where.systemPaths.end());
    for (const std::string& candidate : candidates) {
        if (platform::IsRegularFile(candidate)) return candidate;
    }
    return {};
}

std::string VlcPluginPath(const VlcLocations& where) {
    if (where.programDir.empty()) return {};
    std::string library = FindLibvlc(where);
    if (library.empty()) return where.programDir + "vlc/plugins";
    // Keeps everything up to the last slash: "/opt/app/vlc/libvlc.so.5" gives "/opt/app/vlc/". The
    // comparison below is by plain text, so programDir must end in "/" to match.
    std::string dir = library.substr(0, library.rfind('/') + 1);
    bool own = dir == where.programDir || dir == where.programDir + "vlc/";
    return own ? dir + "plugins" : std::string();
}

void SetVlcPluginPath(const VlcLocations& where) {
    std::string plugins = VlcPluginPath(where);
    if (!plugins.empty()) platform::SetEnv("VLC_PLUGIN_PATH", plugins);
}

TVLCPlayer::TVLCPlayer(VlcLocations where) : FWhere(std::move(where)) {}

// Releases in the reverse order of dependence: the player lets go of the window and goes first,
// then its media, then the instance both were made from.
TVLCPlayer::~TVLCPlayer() {
    if (FMP) {
        Detach();
        if (FLibvlcMediaPlayerRelease) FLibvlcMediaPlayerRelease(FMP);
        FMP = nullptr;
    }
    if (FMedia) {
        if (FLibvlcMediaRelease) FLibvlcMediaRelease(FMedia);
        FMedia = nullptr;
    }
    if (FVLC) {
        if (FLibvlcRelease) FLibvlcRelease(FVLC);
        FVLC = nullptr;
    }
    // The library goes last, because the release functions called above lie inside it.
    FLibHandle = {};
}

bool TVLCPlayer::Load() {
    if (FLoaded) return true;
    std::string path = FindLibvlc(FWhere);
    if (path.empty()) return false;
    // The folder is noted before the library is loaded, so VlcDir can be filled although Load
    // returns false. A failed Load is tried afresh at the next call, as FLoaded stays false.
    FVlcDir = path.substr(0, path.rfind('/') + 1);
    FLibHandle = platform::Library::Load(path);
    if (!FLibHandle) return false;
    const platform::Library& lib = FLibHandle;
    Bind(lib, FLibvlcNew, "libvlc_new");
    Bind(lib, FLibvlcRelease, "libvlc_release");
    Bind(lib, FLibvlcMediaNewPath, "libvlc_media_new_path");
    Bind(lib, FLibvlcMediaRelease, "libvlc_media_release");
    Bind(lib, FLibvlcMediaPlayerNew, "libvlc_media_player_new");
    Bind(lib, FLibvlcMediaPlayerRelease, "libvlc_media_player_release");
    Bind(lib, FLibvlcMediaPlayerSetMedia, "libvlc_media_player_set_media");
    Bind(lib, FLibvlcMediaPlayerPlay, "libvlc_media_player_play");
    Bind(lib, FLibvlcMediaPlayerPause, "libvlc_media_player_pause");
    Bind(lib, FLibvlcMediaPlayerStop, "libvlc_media_player_stop");
    Bind(lib, FLibvlcMediaPlayerSetXwindow, "libvlc_media_player_set_xwindow");
    Bind(lib, FLibvlcMediaPlayerGetLength, "libvlc_media_player_get_length");
    Bind(lib, FLibvlcMediaPlayerSetTime, "libvlc_media_player_set_time");
    Bind(lib, FLibvlcMediaPlayerGetTime, "libvlc_media_player_get_time");
    Bind(lib, FLibvlcMediaPlayerIsPlaying, "libvlc_media_player_is_playing");
    // Only what Open and Play call unconditionally is required; without libvlc_media_new_path, for
    // example, Load succeeds but Open returns false.
    FLoaded =
        FLibvlcNew && FLibvlcMediaPlayerNew && FLibvlcMediaPlayerSetMedia && FLibvlcMediaPlayerPlay;
    return FLoaded;
}

// Window 0 takes the video output setting off the player, so that it no longer refers to a window
// the caller may destroy.
void TVLCPlayer::Detach() {
    if (FMP && FLibvlcMediaPlayerSetXwindow) FLibvlcMediaPlayerSetXwindow(FMP, 0);
}

bool TVLCPlayer::Open(std::uintptr_t AParent, const std::string& AFile) {
    if (!Load()) return false;
    if (!FVLC) {
        // The plugin folder came into the environment at program start (SetVlcPluginPath).
        const char* const args[] = {"--no-video-title-show", nullptr};
        FVLC = FLibvlcNew(1, args);
        if (!FVLC) return false;
    }
    if (FMP) {
        Detach();
    } else {
        FMP = FLibvlcMediaPlayerNew(FVLC);
        if (!FMP) return false;
    }
    // The previous media is released only after the player has been given the new one, and FMedia
    // changes only once the new media exists.
    Media previous = FMedia;
    Media media = FLibvlcMediaNewPath ? FLibvlcMediaNewPath(FVLC, AFile.c_str()) : nullptr;
    if (!media) return false;
    FMedia = media;
    FLibvlcMediaPlayerSetMedia(FMP, FMedia);
    if (FLibvlcMediaPlayerSetXwindow)
        FLibvlcMediaPlayerSetXwindow(FMP, static_cast<std::uint32_t>(AParent));
    if (previous && FLibvlcMediaRelease) FLibvlcMediaRelease(previous);
    FOpen = true;
    return true;
}

void TVLCPlayer::Reset() {
    Detach();
    if (FMedia) {
        // This drops only the reference held here; libVLC's player keeps its own to the media it
        // was given.
        if (FLibvlcMediaRelease) FLibvlcMediaRelease(FMedia);
        FMedia = nullptr;
    }
    FOpen = false;
}

void TVLCPlayer::Play() {
    if (FMP) FLibvlcMediaPlayerPlay(FMP);
}

void TVLCPlayer::Pause() {
    if (FMP && FLibvlcMediaPlayerPause) FLibvlcMediaPlayerPause(FMP);
}

void TVLCPlayer::Toggle() {
    if (IsPlaying())
        Pause();
    else
        Play();
}

void TVLCPlayer::Stop() {
    Detach();
    if (FMP && FLibvlcMediaPlayerStop) FLibvlcMediaPlayerStop(FMP);
}

void TVLCPlayer::SetTime(std::int64_t AMs) {
    if (FMP && FLibvlcMediaPlayerSetTime) FLibvlcMediaPlayerSetTime(FMP, AMs);
}

std::int64_t TVLCPlayer::GetTime() {
    return FMP && FLibvlcMediaPlayerGetTime ? FLibvlcMediaPlayerGetTime(FMP) : 0;
}

std::int64_t TVLCPlayer::GetLength() {
    return FMP && FLibvlcMediaPlayerGetLength ? FLibvlcMediaPlayerGetLength(FMP) : 0;
}

bool TVLCPlayer::IsPlaying() {
    return FMP && FLibvlcMediaPlayerIsPlaying && FLibvlcMediaPlayerIsPlaying(FMP) != 0;
}

// Polls every 20 ms and counts the sleeps, not a clock: with a timeout of 50 it sleeps at 0, 20
// and 40, thus about 60 ms. A timeout of 0 just reports the present state.
bool TVLCPlayer::WaitStopped(std::uint32_t TimeoutMs) {
    if (!FMP) return true;
    for (std::uint32_t elapsed = 0; elapsed < TimeoutMs && IsPlaying(); elapsed += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !IsPlaying();
}

}  // namespace velmora
