#pragma once
// The local copies of remote playlists: the text that names the mirrored files instead of the
// remote ones. Pure functions; the mirror writes their results to disk.

#include <string>
#include <vector>

#include "playlist/PlaylistReader.h"

namespace velmora::playlist {

// The local file names of what a media playlist names, index for index.
struct LocalNames {
    std::vector<std::string> segments;
    std::vector<std::string> keys;
    std::vector<std::string> initSections;
};

// The media playlist with each segment, EXT-X-KEY and EXT-X-MAP URI replaced by its local
// name; ffmpeg reads it as the same lines and finds no other name in it. Key and map lines are
// written again, URI first, with the attributes ffmpeg reads alike; EXT-X-BYTERANGE lines and
// the BYTERANGE attribute of EXT-X-MAP go, since each range is a file of its own; URI lines that
// are no segment and other tags that carry "URI=" are left out; a segment marked EXT-X-GAP goes
// with its EXTINF (its name is not read), and EXT-X-GAP lines go; EXT-X-TARGETDURATION is
// written as TargetDurationLine; every other line stays as it was.
std::string WriteLocalMedia(const Playlist& media, const LocalNames& names);

// What a local master keeps of its master playlist, and the local names it gives them.
struct MasterChoice {
    int variant = 0;  // index into Playlist::variants
    std::string variantFile;
    std::vector<int> audio;  // indexes into Playlist::renditions, in the order to write them
    std::vector<std::string> audioFiles;  // index for index; empty for a rendition without URI
};

// The master playlist reduced to the chosen variant, named `variantFile`, and the chosen audio
// renditions with their URIs replaced by their files (the tags written again as for
// WriteLocalMedia). The renditions come first, in their order, then the variant: ffmpeg makes
// streams in the order it reads playlists, so the audio streams follow that order. Other
// variants and renditions, and every other tag that carries "URI=", are left out; the lines that
// name no address stay, in their order, before them.
std::string WriteLocalMaster(const Playlist& master, const MasterChoice& choice);

// The extension a local copy of `uri` is given: the extension of the address's path, lower-case
// and with its dot, when ffmpeg's hls demuxer accepts segments of that name; otherwise
// `fallback`. ffmpeg judges segments by their extension, so the copy keeps it where it can.
std::string LocalExtension(const std::string& uri, const std::string& fallback);

}  // namespace velmora::playlist
