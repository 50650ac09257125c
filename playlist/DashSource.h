#pragma once
// MPEG-DASH manifests in the mirror: a manifest fetched at the address becomes the HLS master
// and media playlists of DashPlaylists.h, which the mirror then takes as if it had fetched them
// (tracks, transfers, media checks, local playlists). Internal to the library.

#include <atomic>
#include <map>
#include <optional>
#include <string>

#include "http/Transfers.h"
#include "playlist/Mirror.h"

namespace velmora::playlist {

class DashSource {
public:
    // When `top` (the address's body, fetched) is a manifest: reads it, fetches the segment
    // indexes its SegmentBase representations name, and puts the master in place of its body.
    // What ends the mirror instead: a manifest that cannot be read, one left to ffmpeg (of a
    // form not read here), a web page. Nothing for an HLS playlist. A live manifest's media
    // playlists have no EXT-X-ENDLIST: the mirror records them (LiveRecording.h), and each
    // reload fetches the manifest again (ServeDashReload).
    std::optional<MirrorResult> Open(http::Fetch& top, http::Transfers& transfers,
                                     const std::atomic<bool>* stop);
    // Gives `fetch` the media playlist its address names, done, when it is one of the master's.
    void Serve(http::Fetch& fetch) const;

private:
    std::map<std::string, std::string> media_;
};

// A reload of the live media playlist `url` (an address of such a master) whose body is the
// manifest, fetched again: the body becomes that media playlist as the manifest now has it, with
// EXT-X-ENDLIST once the manifest is static. Nothing for any other address or body.
Result<void> ServeDashReload(const std::string& url, http::Fetch& fetch);

}  // namespace velmora::playlist
