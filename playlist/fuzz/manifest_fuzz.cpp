// Feeds arbitrary bytes to the DASH manifest reader, and to the segment index reader as a box.
// A manifest that reads must name only http and https addresses, and its HLS playlists must read
// back: a master with a variant for each video representation (each audio one without video),
// and media playlists with a segment for each of the track's, ended unless the manifest is live,
// naming only http and https addresses. Any difference aborts the run.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "playlist/DashManifest.h"
#include "playlist/DashPlaylists.h"
#include "playlist/PlaylistReader.h"
#include "playlist/SegmentIndex.h"

namespace {

using namespace velmora::playlist;
using velmora::Result;

const std::string kUrl = "https://cdn.example/a/manifest.mpd";

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

bool Followed(const std::string& url) {
    const std::string scheme = SchemeOf(url);
    return scheme == "http" || scheme == "https";
}

std::size_t SegmentsOf(const DashTrack& track) {
    std::size_t count = 0;
    for (const DashPart& part : track.parts) {
        Require(part.initUrl.empty() || Followed(part.initUrl), "an http initialization");
        for (const DashSegment& segment : part.segments)
            Require(Followed(segment.url), "an http segment");
        count += part.segments.size();
    }
    return count;
}

void CheckMedia(const DashPlaylists& playlists, const std::string& uri, const DashTrack& track,
                bool live) {
    const std::string key = DashPlaylistKey(ResolveUri(kUrl, uri));
    Require(playlists.media.count(key) == 1, "the master names its media playlists");
    Result<Playlist> media = ReadPlaylist(playlists.media.at(key));
    Require(media.Ok() && !media->master && media->endList != live,
            "a media playlist reads, ended unless live");
    Require(media->segments.size() == SegmentsOf(track), "every segment in the playlist");
    for (const Segment& segment : media->segments)
        Require(Followed(ResolveUri(kUrl, segment.uri)), "the playlist names http segments");
    for (const InitSection& section : media->initSections)
        Require(Followed(ResolveUri(kUrl, section.uri)), "the playlist names http sections");
}

void CheckPlaylists(const Manifest& manifest) {
    const DashPlaylists playlists = WriteDashPlaylists(manifest, kUrl);
    Result<Playlist> master = ReadPlaylist(playlists.master);
    Require(master.Ok(), "the master reads");
    const auto& variants = manifest.video.empty() ? manifest.audio : manifest.video;
    Require(master->variants.size() == variants.size(), "a variant each");
    for (std::size_t i = 0; i < variants.size(); ++i)
        CheckMedia(playlists, master->variants[i].uri, variants[i], manifest.dynamic);
    std::size_t audio = 0, text = 0;
    for (const Rendition& rendition : master->renditions) {
        const bool isAudio = rendition.type == "AUDIO";
        const DashTrack& track = isAudio ? manifest.audio.at(audio++) : manifest.text.at(text++);
        CheckMedia(playlists, rendition.uri, track, manifest.dynamic);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)ReadSegmentIndex(text, size);
    if (IsManifest(text)) Require(MayBeManifest(text.substr(0, size / 2)), "a manifest's start");
    Result<Manifest> read = ReadManifest(text, kUrl);
    if (!read || !read->unsupported.empty()) return 0;
    for (auto* tracks : {&read->video, &read->audio, &read->text}) {
        for (DashTrack& track : *tracks) {
            for (DashPart& part : track.parts) {
                if (part.indexRange && !ApplySegmentIndex(part, text)) return 0;
            }
        }
    }
    if (!read->video.empty() || !read->audio.empty()) CheckPlaylists(*read);
    return 0;
}
