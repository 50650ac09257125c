#include "Mirror.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "LocalPlaylist.h"
#include "PlaylistReader.h"
#include "Transfers.h"

namespace velmora::playlist {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kLocalPlaylist = "playlist.m3u8";

std::string Sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

bool Followed(const std::string& uri) {
    std::string scheme = SchemeOf(uri);
    return scheme == "http" || scheme == "https";
}

std::string Numbered(std::size_t number, std::size_t width) {
    std::string digits = std::to_string(number);
    return std::string(digits.size() < width ? width - digits.size() : 0, '0') + digits;
}

// One media playlist being mirrored.
struct Media {
    std::string label;  // "video", "audio"; empty for the address's own playlist
    std::string file;   // its local playlist's name in the mirror folder
    std::string url;    // its address after redirects: the base of its URIs
    Playlist playlist;
    LocalNames names;
    // Index into the run's fetches of each segment, key and initialization section.
    std::vector<std::size_t> segmentFetch, keyFetch, sectionFetch;
};

// A resource that a media playlist names.
struct Named {
    std::string kind;  // "key", "init", "seg": the start of its local name
    std::size_t index;
    std::string uri;
    std::optional<ByteRange> range;
    std::string extension;
};

// Builds the fetch list and the local names. The same resource named twice is fetched once.
class Plan {
public:
    std::vector<Fetch> fetches;
    std::set<std::string> files;  // every name the mirror folder is to hold

    // Adds `named` of `media`, records its fetch in `indexes` and returns its local name: kind,
    // index, the start of a digest of its address and range (so that a kept file of an earlier
    // run is known for the same resource), extension.
    std::string Add(const Media& media, const Named& named, std::vector<std::size_t>& indexes) {
        std::string url = ResolveUri(media.url, named.uri);
        std::string identity = url;
        if (named.range)
            identity += " " + std::to_string(named.range->offset) + "+" +
                        std::to_string(named.range->length);
        auto known = byIdentity_.find(identity);
        if (known == byIdentity_.end()) {
            std::string prefix = media.label.empty() ? "" : media.label.substr(0, 1) + "-";
            std::string name = prefix + named.kind +
                               Numbered(named.index, named.kind == "seg" ? 5 : 3) + "-" +
                               Sha256Hex(identity).substr(0, 8) + named.extension;
            Fetch fetch;
            fetch.url = url;
            fetch.range = named.range;
            fetch.file = name;  // made a path once the folder is ready
            known = byIdentity_.emplace(identity, fetches.size()).first;
            fetches.push_back(std::move(fetch));
            files.insert(name);
        }
        indexes.push_back(known->second);
        return fetches[known->second].file;
    }

private:
    std::map<std::string, std::size_t> byIdentity_;
};

MirrorResult Ended(MirrorOutcome outcome, const std::string& failure) {
    MirrorResult result;
    result.outcome = outcome;
    result.failure = failure;
    return result;
}

// Writes `text` to `path` through a temporary file.
bool WriteFileAtomically(const fs::path& path, const std::string& text, std::string& failure) {
    fs::path part = path.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            failure = "cannot write " + part.string();
            return false;
        }
    }
    std::error_code error;
    fs::rename(part, path, error);
    if (error) failure = "cannot rename " + part.string() + ": " + error.message();
    return !error;
}

class Mirroring {
public:
    explicit Mirroring(const MirrorRequest& request)
        : request_(request),
          folder_(MirrorFolder(request.outputDir, request.url)),
          transfers_(TransferOptions{request.caFile,
                                     request.parallel,
                                     request.connectTimeoutMs,
                                     request.stallTimeoutMs,
                                     {500ms, 1000ms, 2000ms}}) {}

    MirrorResult Run();

private:
    // Fetches playlists into memory; on failure fills `result`.
    bool FetchPlaylists(std::vector<Fetch>& fetches, MirrorResult& result);
    // Reads a fetched playlist into `media`; on failure fills `result`.
    bool Read(const Fetch& fetch, Media& media, MirrorResult& result) const;
    // Fetches the address's playlist, and for a master playlist the chosen media playlists,
    // into media_; on failure fills `result`.
    bool FetchMediaPlaylists(MirrorResult& result);
    void PlanFetches();
    std::string RefusedUri(const Media& media) const;
    bool PrepareFolder(std::string& failure);
    bool WriteLocalPlaylists(std::string& failure) const;
    void NameFirstFailure(MirrorResult& result) const;
    void ReportProgress(bool force);

    const MirrorRequest& request_;
    fs::path folder_;
    Transfers transfers_;
    std::vector<Media> media_;
    Plan plan_;
    std::string masterText_;  // the local master playlist; empty for a media playlist
    int segmentsTotal_ = 0;
    Clock::time_point started_ = Clock::now();
    Clock::time_point lastReport_{};
};

bool Mirroring::FetchPlaylists(std::vector<Fetch>& fetches, MirrorResult& result) {
    for (auto& fetch : fetches) fetch.playlist = true;
    std::string abortReason;
    Transfers::End end = transfers_.Run(fetches, request_.stop, nullptr, abortReason);
    if (end == Transfers::End::Stopped) {
        result = Ended(MirrorOutcome::Stopped, "stopped");
        return false;
    }
    for (const auto& fetch : fetches) {
        if (fetch.done) continue;
        if (fetch.notPlaylist) {
            result = Ended(MirrorOutcome::NotMirrorable,
                           fetch.url + " is not an HLS playlist of at most 32 MiB");
        } else if (fetch.tlsRefused) {
            // A server this client does not trust is left to ffmpeg, which fetched from it
            // before the mirror existed.
            result = Ended(MirrorOutcome::NotMirrorable,
                           "no trusted TLS connection to " + fetch.url + ": " + fetch.error);
        } else {
            // Nothing is fetched yet: ffmpeg, which fetched the address before the mirror
            // existed, gets its chance and says what it makes of it.
            result = Ended(MirrorOutcome::NotMirrorable,
                           "cannot fetch the playlist " + fetch.url + ": " + fetch.error);
        }
        return false;
    }
    return true;
}

bool Mirroring::Read(const Fetch& fetch, Media& media, MirrorResult& result) const {
    ReadResult read = ReadPlaylist(fetch.body);
    if (!read.error.empty()) {
        result = Ended(MirrorOutcome::NotMirrorable,
                       "the playlist " + fetch.url + " cannot be read: " + read.error);
        return false;
    }
    media.url = fetch.finalUrl;
    media.playlist = std::move(read.playlist);
    if (std::string refused = RefusedUri(media); !refused.empty()) {
        result = Ended(MirrorOutcome::Failed,
                       "the playlist names an address that is neither http nor https: " + refused);
        return false;
    }
    return true;
}

bool Mirroring::FetchMediaPlaylists(MirrorResult& result) {
    std::vector<Fetch> top(1);
    top[0].url = request_.url;
    Media first;
    if (!FetchPlaylists(top, result) || !Read(top[0], first, result)) return false;
    if (!first.playlist.master) {
        first.file = kLocalPlaylist;
        media_.push_back(std::move(first));
    } else {
        // The chosen variant and its audio, under a local master playlist of their own.
        const Playlist& master = first.playlist;
        int variant = ChooseVariant(master);
        int audio = ChooseAudio(master, master.variants[variant].audioGroup);
        std::vector<Fetch> fetches(1);
        fetches[0].url = ResolveUri(first.url, master.variants[variant].uri);
        if (audio >= 0 && !master.renditions[audio].uri.empty()) {
            std::string audioUrl = ResolveUri(first.url, master.renditions[audio].uri);
            if (audioUrl != fetches[0].url) fetches.emplace_back().url = audioUrl;
        }
        if (fetches.size() < 2) audio = -1;
        if (!FetchPlaylists(fetches, result)) return false;
        for (std::size_t i = 0; i < fetches.size(); ++i) {
            Media media;
            media.label = i == 0 ? "video" : "audio";
            media.file = media.label + ".m3u8";
            if (!Read(fetches[i], media, result)) return false;
            if (media.playlist.master) {
                result = Ended(MirrorOutcome::NotMirrorable,
                               "the variant " + fetches[i].url + " is itself a master playlist");
                return false;
            }
            media_.push_back(std::move(media));
        }
        plan_.files.insert(kLocalPlaylist);
        masterText_ = WriteLocalMaster(master, variant, media_[0].file, audio,
                                       audio >= 0 ? media_[1].file : "");
    }
    for (const Media& media : media_) {
        if (!media.playlist.endList) {
            result = Ended(MirrorOutcome::NotMirrorable,
                           "the playlist " + media.url + " is live (it has no EXT-X-ENDLIST)");
            return false;
        }
    }
    return true;
}

void Mirroring::PlanFetches() {
    for (Media& media : media_) {
        const Playlist& p = media.playlist;
        for (std::size_t i = 0; i < p.keys.size(); ++i) {
            media.names.keys.push_back(
                plan_.Add(media, {"key", i, p.keys[i].uri, std::nullopt, ".key"}, media.keyFetch));
        }
        for (std::size_t i = 0; i < p.initSections.size(); ++i) {
            const InitSection& section = p.initSections[i];
            Named named{"init", i, section.uri, section.range, LocalExtension(section.uri, ".mp4")};
            media.names.initSections.push_back(plan_.Add(media, named, media.sectionFetch));
        }
        const std::string segmentExtension = p.initSections.empty() ? ".ts" : ".m4s";
        for (std::size_t i = 0; i < p.segments.size(); ++i) {
            const Segment& segment = p.segments[i];
            Named named{"seg", i, segment.uri, segment.range,
                        LocalExtension(segment.uri, segmentExtension)};
            media.names.segments.push_back(plan_.Add(media, named, media.segmentFetch));
        }
        segmentsTotal_ += static_cast<int>(p.segments.size());
        plan_.files.insert(media.file);
    }
}

bool Mirroring::WriteLocalPlaylists(std::string& failure) const {
    for (const Media& media : media_) {
        std::string text = WriteLocalMedia(media.playlist, media.names);
        if (!WriteFileAtomically(folder_ / media.file, text, failure)) return false;
    }
    return masterText_.empty() ||
           WriteFileAtomically(folder_ / kLocalPlaylist, masterText_, failure);
}

MirrorResult Mirroring::Run() {
    if (!Followed(request_.url))
        return Ended(MirrorOutcome::Failed,
                     "only http and https addresses are downloaded: " + request_.url);
    MirrorResult result;
    if (!FetchMediaPlaylists(result)) return result;
    PlanFetches();
    if (std::string failure; !PrepareFolder(failure)) return Ended(MirrorOutcome::Failed, failure);

    std::string abortReason;
    started_ = Clock::now();
    Transfers::End end = transfers_.Run(
        plan_.fetches, request_.stop, [this] { ReportProgress(false); }, abortReason);
    ReportProgress(true);

    // The local playlists name every file, those that are missing too: ffmpeg makes what it
    // can of the others.
    std::string writeFailure;
    if (WriteLocalPlaylists(writeFailure))
        result.localPlaylist = (folder_ / kLocalPlaylist).string();
    if (end == Transfers::End::Stopped) {
        result.outcome = MirrorOutcome::Stopped;
        result.failure = "stopped";
    } else if (end == Transfers::End::Aborted) {
        result.failure = abortReason;
    } else {
        NameFirstFailure(result);
    }
    if (result.failure.empty()) result.failure = writeFailure;
    if (result.failure.empty()) result.outcome = MirrorOutcome::Complete;
    return result;
}

std::string Mirroring::RefusedUri(const Media& media) const {
    const Playlist& p = media.playlist;
    for (const auto& key : p.keys) {
        if (!Followed(ResolveUri(media.url, key.uri))) return key.uri;
    }
    for (const auto& section : p.initSections) {
        if (!Followed(ResolveUri(media.url, section.uri))) return section.uri;
    }
    for (const auto& segment : p.segments) {
        if (!Followed(ResolveUri(media.url, segment.uri))) return segment.uri;
    }
    for (const auto& variant : p.variants) {
        if (!Followed(ResolveUri(media.url, variant.uri))) return variant.uri;
    }
    for (const auto& rendition : p.renditions) {
        if (!rendition.uri.empty() && !Followed(ResolveUri(media.url, rendition.uri)))
            return rendition.uri;
    }
    return "";
}

void Mirroring::ReportProgress(bool force) {
    if (!request_.onProgress) return;
    auto now = Clock::now();
    if (!force && now - lastReport_ < 100ms) return;
    lastReport_ = now;
    MirrorProgress progress;
    progress.segmentsTotal = segmentsTotal_;
    for (const Media& media : media_) {
        for (std::size_t index : media.segmentFetch)
            progress.segmentsDone += plan_.fetches[index].done;
    }
    progress.bytes = transfers_.Bytes();
    double seconds = std::chrono::duration<double>(now - started_).count();
    progress.bytesPerSecond = seconds > 0 ? static_cast<double>(progress.bytes) / seconds : 0;
    request_.onProgress(progress);
}

bool Mirroring::PrepareFolder(std::string& failure) {
    std::error_code error;
    fs::create_directories(folder_, error);
    if (error || fs::is_symlink(folder_) || !fs::is_directory(folder_)) {
        failure =
            "cannot make the folder " + folder_.string() + (error ? ": " + error.message() : "");
        return false;
    }
    // Whatever this run does not need goes, temporary files of an earlier run included.
    std::vector<fs::path> unneeded;
    for (const auto& entry : fs::directory_iterator(folder_, error)) {
        if (!plan_.files.count(entry.path().filename().string())) unneeded.push_back(entry.path());
    }
    for (const auto& path : unneeded) fs::remove_all(path, error);
    // Files of an earlier run are complete: they were renamed into place only then.
    for (Fetch& fetch : plan_.fetches) {
        fetch.file = (folder_ / fetch.file).string();
        std::error_code missing;
        std::uint64_t size = fs::file_size(fetch.file, missing);
        fetch.done = !missing && fs::is_regular_file(fetch.file, missing) &&
                     (!fetch.range || size == fetch.range->length);
    }
    return true;
}

void Mirroring::NameFirstFailure(MirrorResult& result) const {
    for (const Media& media : media_) {
        std::string label = media.label.empty() ? "" : media.label + " ";
        auto failed = [&](std::size_t index) -> const Fetch* {
            const Fetch& fetch = plan_.fetches[index];
            return fetch.done ? nullptr : &fetch;
        };
        for (std::size_t index : media.keyFetch) {
            if (const Fetch* fetch = failed(index)) {
                result.failure = label + "key " + fetch->url + ": " + fetch->error;
                result.failedUri = fetch->url;
                return;
            }
        }
        for (std::size_t index : media.sectionFetch) {
            if (const Fetch* fetch = failed(index)) {
                result.failure =
                    label + "initialization section " + fetch->url + ": " + fetch->error;
                result.failedUri = fetch->url;
                return;
            }
        }
        for (std::size_t i = 0; i < media.segmentFetch.size(); ++i) {
            if (const Fetch* fetch = failed(media.segmentFetch[i])) {
                result.failure = label + "segment " + std::to_string(i + 1) + " of " +
                                 std::to_string(media.segmentFetch.size()) + " (" + fetch->url +
                                 "): " + fetch->error;
                result.failedUri = fetch->url;
                result.failedSegment = static_cast<int>(i);
                return;
            }
        }
    }
}

}  // namespace

MirrorResult MirrorPlaylist(const MirrorRequest& request) { return Mirroring(request).Run(); }

std::string MirrorFolder(const std::string& outputDir, const std::string& url) {
    return (fs::path(outputDir) / (".velmora-" + Sha256Hex(url).substr(0, 16))).string();
}

std::string LocalPlaylistPath(const std::string& outputDir, const std::string& url) {
    return (fs::path(MirrorFolder(outputDir, url)) / kLocalPlaylist).string();
}

Status DeleteMirror(const std::string& outputDir, const std::string& url) {
    std::error_code error;
    fs::remove_all(MirrorFolder(outputDir, url), error);
    if (error)
        return {false, "cannot delete " + MirrorFolder(outputDir, url) + ": " + error.message()};
    return {};
}

}  // namespace velmora::playlist
