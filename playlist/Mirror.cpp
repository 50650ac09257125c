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

// Builds the fetch list and the local names. The same resource named twice is fetched once.
class Plan {
public:
    std::vector<Fetch> fetches;
    std::set<std::string> files;  // every name the mirror folder is to hold

    std::string Add(Media& media, const std::string& kind, std::size_t index,
                    const std::string& uri, const std::optional<ByteRange>& range,
                    const std::string& extension, std::vector<std::size_t>& indexes) {
        std::string url = ResolveUri(media.url, uri);
        std::string identity = url;
        if (range)
            identity += " " + std::to_string(range->offset) + "+" + std::to_string(range->length);
        auto known = byIdentity_.find(identity);
        if (known == byIdentity_.end()) {
            std::string prefix = media.label.empty() ? "" : media.label.substr(0, 1) + "-";
            std::string name = prefix + kind + Numbered(index, kind == "seg" ? 5 : 3) + "-" +
                               Sha256Hex(identity).substr(0, 8) + extension;
            Fetch fetch;
            fetch.url = url;
            fetch.range = range;
            fetch.file = name;  // made a path by the caller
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
    MirrorResult Finish(MirrorOutcome outcome, const std::string& failure) {
        MirrorResult result;
        result.outcome = outcome;
        result.failure = failure;
        return result;
    }
    // Fetches playlists into memory; on failure fills `result`.
    bool FetchPlaylists(std::vector<Fetch>& fetches, MirrorResult& result);
    bool Read(const Fetch& fetch, Playlist& playlist, MirrorResult& result);
    std::string RefusedUri(const Media& media) const;
    bool PrepareFolder(std::string& failure);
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
        result = Finish(MirrorOutcome::Stopped, "stopped");
        return false;
    }
    for (const auto& fetch : fetches) {
        if (fetch.done) continue;
        if (fetch.notPlaylist) {
            result = Finish(MirrorOutcome::NotMirrorable, fetch.url + " is not an HLS playlist");
        } else {
            result = Finish(MirrorOutcome::Failed,
                            "cannot fetch the playlist " + fetch.url + ": " + fetch.error);
            result.failedUri = fetch.url;
        }
        return false;
    }
    return true;
}

bool Mirroring::Read(const Fetch& fetch, Playlist& playlist, MirrorResult& result) {
    ReadResult read = ReadPlaylist(fetch.body);
    if (!read.error.empty()) {
        result = Finish(MirrorOutcome::NotMirrorable,
                        "the playlist " + fetch.url + " cannot be read: " + read.error);
        return false;
    }
    playlist = std::move(read.playlist);
    return true;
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

MirrorResult Mirroring::Run() {
    MirrorResult result;
    if (!Followed(request_.url))
        return Finish(MirrorOutcome::Failed,
                      "only http and https addresses are downloaded: " + request_.url);

    // The address's playlist, and for a master playlist the chosen variant and audio.
    std::vector<Fetch> top(1);
    top[0].url = request_.url;
    if (!FetchPlaylists(top, result)) return result;
    Media first;
    first.url = top[0].finalUrl;
    if (!Read(top[0], first.playlist, result)) return result;
    if (std::string refused = RefusedUri(first); !refused.empty())
        return Finish(MirrorOutcome::Failed,
                      "the playlist names an address that is neither http nor https: " + refused);
    if (first.playlist.master) {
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
        if (!FetchPlaylists(fetches, result)) return result;
        for (std::size_t i = 0; i < fetches.size(); ++i) {
            Media media;
            media.label = i == 0 ? "video" : "audio";
            media.file = media.label + ".m3u8";
            media.url = fetches[i].finalUrl;
            if (!Read(fetches[i], media.playlist, result)) return result;
            if (media.playlist.master)
                return Finish(MirrorOutcome::NotMirrorable,
                              "the variant " + fetches[i].url + " is itself a master playlist");
            media_.push_back(std::move(media));
        }
        plan_.files.insert(kLocalPlaylist);
        masterText_ = WriteLocalMaster(master, variant, media_[0].file, audio,
                                       audio >= 0 ? media_[1].file : "");
    } else {
        first.file = kLocalPlaylist;
        media_.push_back(std::move(first));
    }
    for (const Media& media : media_) {
        if (!media.playlist.endList)
            return Finish(MirrorOutcome::NotMirrorable,
                          "the playlist " + media.url + " is live (it has no EXT-X-ENDLIST)");
        if (std::string refused = RefusedUri(media); !refused.empty())
            return Finish(
                MirrorOutcome::Failed,
                "the playlist names an address that is neither http nor https: " + refused);
    }

    // What to fetch, and under which names.
    for (Media& media : media_) {
        const Playlist& p = media.playlist;
        for (std::size_t i = 0; i < p.keys.size(); ++i)
            media.names.keys.push_back(
                plan_.Add(media, "key", i, p.keys[i].uri, std::nullopt, ".key", media.keyFetch));
        for (std::size_t i = 0; i < p.initSections.size(); ++i) {
            const InitSection& section = p.initSections[i];
            media.names.initSections.push_back(
                plan_.Add(media, "init", i, section.uri, section.range,
                          LocalExtension(section.uri, ".mp4"), media.sectionFetch));
        }
        const std::string segmentExtension = p.initSections.empty() ? ".ts" : ".m4s";
        for (std::size_t i = 0; i < p.segments.size(); ++i) {
            const Segment& segment = p.segments[i];
            media.names.segments.push_back(plan_.Add(media, "seg", i, segment.uri, segment.range,
                                                     LocalExtension(segment.uri, segmentExtension),
                                                     media.segmentFetch));
        }
        segmentsTotal_ += static_cast<int>(p.segments.size());
        plan_.files.insert(media.file);
    }
    if (std::string failure; !PrepareFolder(failure)) return Finish(MirrorOutcome::Failed, failure);

    std::string abortReason;
    started_ = Clock::now();
    Transfers::End end = transfers_.Run(
        plan_.fetches, request_.stop, [this] { ReportProgress(false); }, abortReason);
    ReportProgress(true);

    std::string writeFailure;
    bool written = true;
    for (const Media& media : media_) {
        written = written &&
                  WriteFileAtomically(folder_ / media.file,
                                      WriteLocalMedia(media.playlist, media.names), writeFailure);
    }
    if (!masterText_.empty())
        written =
            written && WriteFileAtomically(folder_ / kLocalPlaylist, masterText_, writeFailure);
    if (written) result.localPlaylist = (folder_ / kLocalPlaylist).string();

    if (end == Transfers::End::Stopped) result.outcome = MirrorOutcome::Stopped;
    if (end == Transfers::End::Stopped) result.failure = "stopped";
    if (end == Transfers::End::Aborted) result.failure = abortReason;
    if (end == Transfers::End::Finished) NameFirstFailure(result);
    if (result.failure.empty() && !written) result.failure = writeFailure;
    if (result.failure.empty()) result.outcome = MirrorOutcome::Complete;
    return result;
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
