#pragma once
// Whether a local playlist can make a whole file: the check before ffmpeg runs. What ffmpeg
// itself left out is read from its output by the ffmpeg library (SegmentScanner.h).

#include <optional>
#include <string>

namespace velmora::playlist {

// The first file that the local playlist at `playlistPath` names and that does not exist: a
// segment, an EXT-X-KEY key or an EXT-X-MAP initialization section, in the order of the
// playlist. For a master playlist, its variant and rendition playlists come first, each
// followed by what it names. Relative names are taken from the playlist's folder, as ffmpeg
// does; addresses with a network scheme are not looked at. nullopt when every file is there, or
// when the playlist itself cannot be read as one (ffmpeg then reports it).
std::optional<std::string> FirstMissingFile(const std::string& playlistPath);

}  // namespace velmora::playlist
