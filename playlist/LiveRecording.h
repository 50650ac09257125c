#pragma once
// Recording a live media playlist (one without EXT-X-ENDLIST): the playlist is reloaded every
// half target duration and each new segment, told by its media sequence number, is fetched into
// the mirror folder through the same transfers as a whole playlist's, in order and many at
// once, until the stop flag or the stream's end. The local playlist then names the recorded
// segments and ends with EXT-X-ENDLIST, so that ffmpeg reads the recording as a finished
// playlist.

#include <chrono>
#include <cstdint>
#include <string>

#include "playlist/Mirror.h"
#include "playlist/PlaylistReader.h"

namespace velmora::playlist {

// A recording begins this many segments before the end of the first playlist it reads, as
// ffmpeg and players start a live stream.
inline constexpr int kLiveStartSegments = 3;
// After a stop, the segments already known may arrive for this long (a target duration when
// that is longer, but never more than kLiveStopWaitMost); what is still running then is left
// out.
inline constexpr std::chrono::seconds kLiveStopWait{5};
inline constexpr std::chrono::seconds kLiveStopWaitMost{10};

// Whether the live media playlist `media` can be recorded: its keys, if any, are AES-128 and
// its initialization sections are not encrypted. Plain, AES-128, byte-range and fMP4 (EXT-X-MAP)
// segments are recorded; others are left to ffmpeg on the address.
bool Recordable(const Playlist& media);

// The media sequence number of a playlist's first segment (EXT-X-MEDIA-SEQUENCE, 0 without it).
std::uint64_t MediaSequence(const Playlist& media);

// Records the live media playlist `first`, fetched from `url` (its address after redirects),
// into `folder`. A recording the folder holds (the segments its local playlist names) is kept
// and continued: the new segments follow it after an EXT-X-DISCONTINUITY; only temporary files
// go. Ends when request.stop turns true (the segments known
// by then, a last reload's included, still arrive), when the playlist gains EXT-X-ENDLIST, or
// when it cannot be reloaded any more.
MirrorResult RecordLive(const MirrorRequest& request, const std::string& url, const Playlist& first,
                        const std::string& folder);

// A media playlist of a live stream: the address's own, or one of those a master chose.
struct LiveMedia {
    std::string label;  // "video", "audio", "subs"; empty for the address's own playlist
    std::string file;   // its local playlist's name in the mirror folder
    std::string url;    // its address after redirects
    Playlist playlist;  // as first read
    bool subtitles = false;
};

// Records one media playlist of `media` into `folder` beside the others (LiveMaster.h): its
// local playlist is `file`, its files' names begin with the label's initial and "-", and a
// recording that holds nothing leaves the folder to the caller.
MirrorResult RecordLiveBeside(const MirrorRequest& request, const LiveMedia& media,
                              const std::string& folder);

}  // namespace velmora::playlist
