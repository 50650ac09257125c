#pragma once
// Whether a local playlist can make a whole file: the check before ffmpeg runs. What ffmpeg
// itself left out is read from its output by the ffmpeg library (SegmentScanner.h).

#include <optional>
#include <string>

#include "playlist/PlaylistReader.h"

namespace velmora::playlist {

// The first file that the local playlist at `playlistPath` names and that does not exist: a
// segment, an EXT-X-KEY key or an EXT-X-MAP initialization section, in the order of the
// playlist. For a master playlist, its variant and rendition playlists come first, each
// followed by what it names. Relative names are taken from the playlist's folder, as ffmpeg
// does; addresses with a network scheme are not looked at. nullopt when every file is there, or
// when the playlist itself cannot be read as one (ffmpeg then reports it).
std::optional<std::string> FirstMissingFile(const std::string& playlistPath);

// How long a playlist says it lasts, and the tolerance of the check of a conversion's length.
struct PlaylistLength {
    double seconds = 0;         // the sum of its segments' EXTINF durations, gaps left out
    double targetDuration = 0;  // EXT-X-TARGETDURATION, or the longest segment without it
    // The segments marked EXT-X-GAP (declared absent by the stream) and their durations.
    int gapSegments = 0;
    double gapSeconds = 0;
};

// The length of the complete (EXT-X-ENDLIST) local playlist at `playlistPath`; for a master, of
// the variant ffmpeg's best choice is (ChooseVariant), read from its local file. nullopt for a
// live playlist, one that cannot be read, or one that names no duration.
std::optional<PlaylistLength> LocalPlaylistLength(const std::string& playlistPath);

// The length of `media`, a complete media playlist; nullopt otherwise.
std::optional<PlaylistLength> LengthOf(const Playlist& media);

}  // namespace velmora::playlist
