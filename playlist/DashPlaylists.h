#pragma once
// A read manifest as the HLS playlists the mirror takes: a master whose variants are the video
// representations, whose audio renditions are the audio adaptation sets and whose subtitle
// renditions are the WebVTT sets, and a media playlist for each, with its initialization
// sections as EXT-X-MAP, its ranges as EXT-X-BYTERANGE and EXT-X-DISCONTINUITY between periods.
// Pure.

#include <map>
#include <string>

#include "playlist/DashManifest.h"

namespace velmora::playlist {

struct DashPlaylists {
    std::string master;
    // The text of each media playlist, by the key its address in the master ends with
    // (DashPlaylistKey).
    std::map<std::string, std::string> media;
};

// Every SegmentBase part of `manifest` must have had its index applied.
DashPlaylists WriteDashPlaylists(const Manifest& manifest, const std::string& manifestUrl);

// The key of the media playlist an address of such a master names; empty for any other address.
std::string DashPlaylistKey(const std::string& url);

}  // namespace velmora::playlist
