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
    // What ends the mirror instead: a manifest that cannot be read, one left to ffmpeg (live,
    // or of a form not read here), a web page. Nothing for an HLS playlist.
    std::optional<MirrorResult> Open(http::Fetch& top, http::Transfers& transfers,
                                     const std::atomic<bool>* stop);
    // Gives `fetch` the media playlist its address names, done, when it is one of the master's.
    void Serve(http::Fetch& fetch) const;

private:
    std::map<std::string, std::string> media_;
};

}  // namespace velmora::playlist
