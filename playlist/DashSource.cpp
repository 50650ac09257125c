#include "playlist/DashSource.h"

#include "playlist/DashManifest.h"
#include "playlist/DashPlaylists.h"
#include "playlist/MediaCheck.h"
#include "playlist/MirrorParts.h"

namespace velmora::playlist {
namespace {

// A playlist or manifest longer than this is not mirrored.
constexpr std::size_t kPlaylistLimit = 32u << 20;

// A segment index larger than this is refused.
constexpr std::uint64_t kIndexLimit = 16u << 20;

// Fetches the segment index of every SegmentBase part and reads its segments.
std::optional<MirrorResult> ReadIndexes(Manifest& manifest, http::Transfers& transfers,
                                        const std::atomic<bool>* stop) {
    std::vector<DashPart*> parts;
    std::vector<http::Fetch> fetches;
    for (auto* tracks : {&manifest.video, &manifest.audio, &manifest.text}) {
        for (DashTrack& track : *tracks) {
            for (DashPart& part : track.parts) {
                if (!part.indexRange) continue;
                if (part.indexRange->length > kIndexLimit)
                    return Ended(MirrorOutcome::Failed,
                                 "the segment index of " + part.indexUrl + " is over 16 MiB");
                parts.push_back(&part);
                http::Fetch& fetch = fetches.emplace_back();
                fetch.url = part.indexUrl;
                fetch.range = part.indexRange;
            }
        }
    }
    if (fetches.empty()) return std::nullopt;
    Result<http::Transfers::End> end = transfers.Run(fetches, stop, nullptr);
    if (!end) return Ended(MirrorOutcome::Failed, end.Error());
    if (*end == http::Transfers::End::Stopped) return Ended(MirrorOutcome::Stopped, "stopped");
    for (std::size_t i = 0; i < fetches.size(); ++i) {
        Result<void> read = fetches[i].done ? ApplySegmentIndex(*parts[i], fetches[i].body)
                                            : Result<void>(Failure{fetches[i].error});
        if (!read)
            return Ended(MirrorOutcome::Failed,
                         "Segment index " + fetches[i].url + ": " + read.Error());
    }
    return std::nullopt;
}

}  // namespace

std::optional<MirrorResult> DashSource::Open(http::Fetch& top, http::Transfers& transfers,
                                             const std::atomic<bool>* stop) {
    if (!IsManifest(top.body)) {
        if (!IsWebPage(top.body)) return std::nullopt;
        return Ended(MirrorOutcome::NotMirrorable,
                     top.url + " is not an HLS playlist or DASH manifest",
                     "not a playlist: the address returned a web page");
    }
    Result<Manifest> manifest = ReadManifest(top.body, top.finalUrl);
    if (!manifest) {
        return Ended(MirrorOutcome::Failed,
                     "the manifest " + top.url + " cannot be read: " + manifest.Error());
    }
    if (!manifest->unsupported.empty()) {
        MirrorResult left =
            Ended(MirrorOutcome::NotMirrorable,
                  "the manifest " + top.url + " is not read here: " + manifest->unsupported);
        left.live = manifest->dynamic;
        return left;
    }
    if (std::optional<MirrorResult> ended = ReadIndexes(*manifest, transfers, stop)) return ended;
    DashPlaylists playlists = WriteDashPlaylists(*manifest, top.finalUrl);
    top.body = std::move(playlists.master);
    media_ = std::move(playlists.media);
    return std::nullopt;
}

bool MayBePlaylist(const std::string& body) {
    std::size_t bom = body.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    bool looksWrong = body.size() >= bom + 7 && body.compare(bom, 7, "#EXTM3U") != 0;
    return (!looksWrong || MayBeManifest(body)) && body.size() <= kPlaylistLimit;
}

Result<void> ServeDashReload(const std::string& url, http::Fetch& fetch) {
    const std::string key = DashPlaylistKey(url);
    if (key.empty() || !IsManifest(fetch.body)) return {};
    const std::string manifestUrl = fetch.finalUrl.empty() ? url : fetch.finalUrl;
    Result<Manifest> manifest =
        ReadManifest(fetch.body, manifestUrl.substr(0, manifestUrl.find('#')));
    if (!manifest) return manifest.Fail();
    if (!manifest->unsupported.empty()) return Failure{"it uses " + manifest->unsupported};
    DashPlaylists playlists = WriteDashPlaylists(*manifest, url);
    auto found = playlists.media.find(key);
    if (found == playlists.media.end()) return Failure{"its tracks changed"};
    fetch.body = std::move(found->second);
    return {};
}

void DashSource::Serve(http::Fetch& fetch) const {
    if (media_.empty()) return;
    auto found = media_.find(DashPlaylistKey(fetch.url));
    if (found == media_.end()) return;
    fetch.body = found->second;
    fetch.finalUrl = fetch.url;
    fetch.done = true;
}

}  // namespace velmora::playlist
