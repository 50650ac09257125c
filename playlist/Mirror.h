#pragma once
// The playlist downloader: mirrors a remote HLS playlist (every segment, key and
// initialization section) into a hidden folder of the output folder, many transfers at once,
// and writes a local playlist that names the local files. ffmpeg then reads the local playlist
// as it would have read the remote one.
//
// The folder is named from a digest of the address, so a second run for the same address finds
// what the first one fetched and fetches only what is missing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/RequestOptions.h"
#include "core/Result.h"
#include "http/Transfers.h"
#include "playlist/Completeness.h"
#include "playlist/PlaylistReader.h"
#include "playlist/SegmentFeed.h"
#include "playlist/Tracks.h"

namespace velmora::playlist {

// Transfers running at once: so many at first, and up to the most while more pay (a server
// slow to answer is met with more requests in flight).
inline constexpr int kParallelTransfers = 8;
inline constexpr int kMostParallelTransfers = 32;

// The transfer options a mirror runs with unless its request says otherwise.
http::TransferOptions MirrorTransfers();

struct MirrorProgress {
    int segmentsDone = 0;     // segments on disk, those kept from an earlier run included
    int segmentsTotal = 0;    // of a live recording: the segments it has taken so far
    std::uint64_t bytes = 0;  // received in this run
    double bytesPerSecond = 0;
    bool recording = false;  // a live playlist being recorded (LiveRecording.h)
    double seconds = 0;      // a recording: the time since it began
};

struct MirrorRequest {
    std::string url;        // http or https
    std::string outputDir;  // the mirror folder is made inside it
    // How the files are fetched: the certificates trusted besides the system's (tests), how many
    // transfers at once, HTTP/2, the speed floor, the retries, and the headers of every request
    // (User-Agent, Referer, cookies...; never written to disk). By default 8 transfers growing
    // up to 32, each on a connection of its own, which a lossy or per-connection paced link
    // favours (docs/playlist.md); a transfer slower than 1 KB/s for 15 s fails and is tried
    // again when the whole download is that slow too, or when it lags far behind the others (a
    // drip); one that never gets there ends the download in about a minute. Transfers that are
    // slow only because they share a slow link are not failed: fewer of them run.
    http::TransferOptions transfers = MirrorTransfers();
    // The variant, audio and subtitle renditions taken from a master playlist.
    TrackRequest tracks;
    // Called on the mirroring thread, at most every 100 ms and once at the end.
    std::function<void(const MirrorProgress&)> onProgress;
    // Asked on the mirroring thread once the files are planned, when the playlist is one plain
    // MPEG-TS stream (one media playlist, no segment encrypted or in fragmented MP4, nothing
    // beside it) with the length it gives: the feed to hand its segment files to in order as
    // they land (those kept from an earlier run first), or none. The mirror ends the feed as it
    // ends, whole after Complete; a segment that does not begin as MPEG-TS ends it unwhole.
    std::function<std::shared_ptr<SegmentFeed>(const PlaylistLength&)> feed;
    // Read by the transfer loop at least every 100 ms; when it turns true the download ends,
    // keeping every file that is complete. A live recording ends as it would at the stream's
    // end (see LiveRecording.h).
    const std::atomic<bool>* stop = nullptr;
};

// An audio rendition of a master that the local master names.
struct AudioTrack {
    std::string language;  // as the playlist writes it; empty when it names none
    std::string name;
};

// A subtitle rendition of a master: taken, its cues merged into one WebVTT file on the MP4's
// timeline (see MergeWebVtt), or left out.
struct SubtitleTrack {
    std::string language;  // as the playlist writes it; empty when it names none
    std::string name;
    std::string file;  // the merged WebVTT file in the mirror folder; empty for one left out
};

enum class MirrorOutcome {
    Complete,       // every file is on disk (a recording: it holds at least one segment); hand
                    // localPlaylist to ffmpeg
    Failed,         // see failure; what arrived is kept for the next run
    NotMirrorable,  // not a playlist this mirror reads or records, or a playlist it cannot
                    // fetch (nothing fetched yet): run ffmpeg on the address
    Stopped,        // the stop flag was set (a recording: before it held anything)
};

// What a live recording holds.
struct LiveRecording {
    int segments = 0;    // on disk and named by the local playlist
    double seconds = 0;  // their EXTINF durations
    // Of those, the segments of an earlier recording of the address (a run that was killed, or
    // whose conversion failed) that this one continues, and their seconds.
    int continued = 0;
    double continuedSeconds = 0;
    bool stopped = false;  // ended by the stop flag, not by the stream's end
    // What the server left out, one line each ("Segment 57 (URL): HTTP 404"), CR LF between
    // them as in the boxes; empty when nothing.
    std::string gaps;
};

// What a download found out and took, carried whole from the mirror to the conversion after it.
struct DownloadFacts {
    // Once the playlists were read: the length of the chosen media playlist (the video one
    // under a master); nullopt otherwise.
    std::optional<PlaylistLength> length;
    // A live playlist that was recorded; the local playlist names the segments on disk and ends
    // with EXT-X-ENDLIST, and `length` is theirs.
    std::optional<LiveRecording> recording;
    // For a master, once its playlists were read: the audio renditions the local master names,
    // the default first and in the order ffmpeg makes their streams (empty when the variant
    // carries its own audio), and the audio renditions of the group that were left out.
    std::vector<AudioTrack> audio;
    std::vector<AudioTrack> audioLeftOut;
    // The subtitle renditions taken (their files written after Complete only) and left out.
    std::vector<SubtitleTrack> subtitles;
    std::vector<SubtitleTrack> subtitlesLeftOut;
};

// The mirror's end, with what it found out.
struct MirrorResult : DownloadFacts {
    MirrorOutcome outcome = MirrorOutcome::Failed;
    bool ok() const { return outcome == MirrorOutcome::Complete; }
    std::string failure;  // what went wrong, for every outcome but Complete
    // Why the address's playlist (or the chosen media playlist of a master) could not be had, in
    // the words of a failure box: "HTTP 403 Forbidden", "not a playlist: the address returned a
    // web page", "cannot reach host NAME". Empty when the playlists were had, or when nothing
    // more can be said than `failure`.
    std::string cause;
    // The local playlist: after Complete, and after Failed or Stopped once the transfers had
    // begun (it then names files that are missing; ffmpeg skips them). Empty otherwise.
    std::string localPlaylist;
    // Failed because a file could not be had: its address, and for a segment its index in its
    // media playlist (0 is the first); -1 for a key or initialization section.
    std::string failedUri;
    int failedSegment = -1;
    // NotMirrorable because the playlist is live and not recorded here (keys, fMP4, byte ranges,
    // separate audio): ffmpeg on the address records it until Stop.
    bool live = false;
};

// Mirrors the playlist at request.url. Never throws for network or playlist trouble; those end
// in the result.
MirrorResult MirrorPlaylist(const MirrorRequest& request);

// The playlist at request.url, read (for a master, to show its tracks); the outputDir, progress
// and tracks of the request are not used. Fails with the cause when it cannot be had or read.
Result<Playlist> ReadRemotePlaylist(const MirrorRequest& request);

// The mirror folder of `url` in `outputDir`: ".velmora-" and the first 16 hexadecimal digits
// of the SHA-256 digest of the address.
std::string MirrorFolder(const std::string& outputDir, const std::string& url);
// The local playlist of that mirror, the one to hand to ffmpeg.
std::string LocalPlaylistPath(const std::string& outputDir, const std::string& url);

Result<void> DeleteMirror(const std::string& outputDir, const std::string& url);

// A mirror left unchanged this long is stale: the next remote Convert into its output folder
// removes it.
inline constexpr std::chrono::hours kStaleMirrorAge{24 * 7};
// Removes the mirror folders in `outputDir` whose last change (the folder's modification time,
// which every file made, renamed or removed in it moves) is older than `age`, but the mirror of
// `keepUrl`. Fails with the first one that could not be removed.
Result<void> RemoveStaleMirrors(const std::string& outputDir, const std::string& keepUrl,
                                std::chrono::hours age = kStaleMirrorAge);

}  // namespace velmora::playlist
