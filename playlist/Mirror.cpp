#include "playlist/Mirror.h"

#include <openssl/evp.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/Result.h"
#include "core/Text.h"
#include "http/HttpStatus.h"
#include "http/Transfers.h"
#include "playlist/DashSource.h"
#include "playlist/LiveMaster.h"
#include "playlist/LocalPlaylist.h"
#include "playlist/MediaCheck.h"
#include "playlist/MirrorParts.h"
#include "playlist/PlaylistReader.h"
#include "playlist/WebVtt.h"

namespace velmora::playlist {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using http::Fetch;
using http::Transfers;

bool Followed(const std::string& uri) {
    std::string scheme = SchemeOf(uri);
    return scheme == "http" || scheme == "https";
}

std::string Numbered(std::size_t number, std::size_t width) {
    std::string digits = std::to_string(number);
    return std::string(digits.size() < width ? width - digits.size() : 0, '0') + digits;
}

// The fetch index of a segment that is not fetched: a gap (EXT-X-GAP).
constexpr std::size_t kNoFetch = static_cast<std::size_t>(-1);

// One media playlist being mirrored.
struct Media {
    std::string label;  // "video", "audio", "subs"; empty for the address's own playlist
    std::string file;   // its local playlist's name in the mirror folder
    std::string url;    // its address after redirects: the base of its URIs
    Playlist playlist;
    bool subtitles = false;  // WebVTT segments, merged by the mirror rather than read by ffmpeg
    // Index into the run's fetches of each segment (kNoFetch for a gap), key and initialization
    // section; their files are their local names.
    std::vector<std::size_t> segmentFetch, keyFetch, sectionFetch;
};

// A resource that a media playlist names.
struct Named {
    std::string kind;  // "key", "init", "seg": the start of its local name
    std::size_t index;
    std::string uri;
    std::optional<ByteRange> range;
    std::string extension;
    std::optional<MediaKind> media;  // what its body must be; none: not checked
};

// Builds the fetch list, whose files are the local names. The same resource named twice is
// fetched once. A segment costs its Fetch and a few dozen bytes more: a playlist of a million
// segments is planned in a few hundred megabytes.
class Plan {
public:
    std::vector<Fetch> fetches;
    // The names of the mirror folder that are no fetch's: the local playlists, the subtitles.
    std::vector<std::string> otherFiles;

    // Adds `named` of `media` and records its fetch in `indexes`. Its local name: kind, index,
    // the start of a digest of its address and range (so that a kept file of an earlier run is
    // known for the same resource), extension.
    void Add(const Media& media, const Named& named, std::vector<std::size_t>& indexes) {
        std::string url = ResolveUri(media.url, named.uri);
        std::string identity = url;
        if (named.range)
            identity += " " + std::to_string(named.range->offset) + "+" +
                        std::to_string(named.range->length);
        // Known by a hash of the identity; the address and range tell hashes that collide apart.
        const std::size_t hash = std::hash<std::string>()(identity);
        for (auto [at, end] = byIdentity_.equal_range(hash); at != end; ++at) {
            const Fetch& known = fetches[at->second];
            if (known.url == url && known.range == named.range)
                return indexes.push_back(at->second);
        }
        std::string prefix = media.label.empty() ? "" : media.label.substr(0, 1) + "-";
        Fetch& fetch = fetches.emplace_back();
        fetch.url = std::move(url);
        fetch.range = named.range;
        // Made a path once the folder is ready.
        fetch.file = prefix + named.kind + Numbered(named.index, named.kind == "seg" ? 5 : 3) +
                     "-" + Sha256Hex(identity).substr(0, 8) + named.extension;
        if (named.media)
            fetch.check = [kind = *named.media] { return std::make_unique<CheckedBody>(kind); };
        byIdentity_.emplace(hash, fetches.size() - 1);
        indexes.push_back(fetches.size() - 1);
    }

    // Every file is planned: the index by identity goes.
    void Planned() { byIdentity_ = {}; }

private:
    std::unordered_multimap<std::size_t, std::size_t> byIdentity_;
};

// Why a playlist could not be had, in the words of a failure box; empty when its error says
// no more.
std::string FetchCause(const Fetch& fetch) {
    if (fetch.refused && IsWebPage(fetch.body))
        return "not a playlist: the address returned a web page";
    if (fetch.unreachable) return "cannot reach host " + SplitAddress(fetch.url).host;
    if (fetch.status >= 400) return http::StatusText(fetch.status);
    return {};
}

// A file that could not be had: its fetch, and what it is in the words of the box.
struct FailedFile {
    const Fetch* fetch = nullptr;
    std::string what;  // "key URL", "initialization section URL", "segment 4 of 120 (URL)"
    int segment = -1;  // a segment's index in its media playlist
};

class Mirroring {
public:
    explicit Mirroring(const MirrorRequest& request)
        : request_(request),
          folder_(MirrorFolder(request.outputDir, request.url)),
          transfers_(request.transfers) {}
    // A feed never left open: its reader would wait for it.
    ~Mirroring() { EndFeed(false); }
    Mirroring(const Mirroring&) = delete;
    Mirroring& operator=(const Mirroring&) = delete;

    MirrorResult Run();
    // The address's own playlist, read.
    Result<Playlist> ReadTop();

private:
    // What ends the mirror before its transfers begin, when a step does.
    using Ending = std::optional<MirrorResult>;

    // Fetches playlists into memory.
    Ending FetchPlaylists(std::vector<Fetch>& fetches);
    // Reads a fetched playlist into `media`.
    Ending Read(const Fetch& fetch, Media& media) const;
    // Fetches and reads the address's playlist into `first`.
    Ending FetchTop(Media& first);
    // Fetches the address's playlist, and for a master playlist the chosen media playlists,
    // into media_.
    Ending FetchMediaPlaylists();
    // Fetches the chosen variant of `master` and its audio into media_, and makes the local
    // master.
    Ending FetchVariant(const Media& master);
    void PlanFetches();
    std::string RefusedUri(const Media& media) const;
    Result<void> PrepareFolder();
    Result<void> WriteLocalPlaylists() const;
    // The MPEG-TS time at which the MP4 begins: the lowest timestamp of the first segments of
    // the video and audio, else where the subtitles' maps put their time 0.
    std::int64_t Origin(const std::vector<std::string>& subtitleSegments) const;
    // Writes the merged WebVTT file of each subtitle rendition.
    Result<void> MergeSubtitles();
    // The outcome of the transfers: the first file that could not be had, by media playlist and
    // then keys, initialization sections and segments.
    void NameFirstFailure(MirrorResult& result) const;
    std::optional<FailedFile> FirstFailedFile(const Media& media) const;
    void ReportProgress(bool force);
    // The feed of the segments as they land (MirrorRequest::feed): asked for when the playlist
    // is one plain MPEG-TS stream, handed what has landed in order, ended.
    bool OneTsStream() const;
    void OpenFeed();
    void Feed();
    void EndFeed(bool whole);

    const MirrorRequest& request_;
    fs::path folder_;
    Transfers transfers_;
    std::vector<Media> media_;
    Plan plan_;
    std::string masterText_;  // the local master playlist; empty for a media playlist
    std::vector<AudioTrack> audio_, audioLeftOut_;             // see MirrorResult
    std::vector<SubtitleTrack> subtitles_, subtitlesLeftOut_;  // see MirrorResult
    int segmentsTotal_ = 0;
    Clock::time_point started_ = Clock::now();
    Clock::time_point lastReport_{};
    std::shared_ptr<SegmentFeed> feed_;
    std::size_t fed_ = 0;  // the segments handed to the feed
    DashSource dash_;      // the playlists of a DASH manifest at the address
};

Mirroring::Ending Mirroring::FetchPlaylists(std::vector<Fetch>& fetches) {
    for (auto& fetch : fetches) {
        fetch.accept = MayBePlaylist;
        dash_.Serve(fetch);
    }
    Result<Transfers::End> end = transfers_.Run(fetches, request_.stop, nullptr);
    if (!end) return Ended(MirrorOutcome::Failed, end.Error());
    if (*end == Transfers::End::Stopped) return Ended(MirrorOutcome::Stopped, "stopped");
    for (const auto& fetch : fetches) {
        if (fetch.done) continue;
        if (fetch.refused) {
            return Ended(MirrorOutcome::NotMirrorable,
                         fetch.url + " is not an HLS playlist of at most 32 MiB",
                         FetchCause(fetch));
        }
        if (fetch.tlsRefused) {
            // A server whose certificate no trusted authority signed is refused, not left to
            // ffmpeg, which would trust it.
            return Ended(MirrorOutcome::Failed,
                         "no trusted TLS connection to " + fetch.url + ": " + fetch.error);
        }
        // Nothing is fetched yet: ffmpeg, which fetched the address before the mirror existed,
        // gets its chance and says what it makes of it.
        return Ended(MirrorOutcome::NotMirrorable,
                     "cannot fetch the playlist " + fetch.url + ": " + fetch.error,
                     FetchCause(fetch));
    }
    return std::nullopt;
}

Mirroring::Ending Mirroring::Read(const Fetch& fetch, Media& media) const {
    Result<Playlist> read = ReadPlaylist(fetch.body);
    if (!read) {
        // Control characters are no slip of a playlist's maker but a way to make ffmpeg read
        // lines that a reader did not see: such a playlist is not left to ffmpeg either.
        return Ended(HoldsControlCharacter(fetch.body) ? MirrorOutcome::Failed
                                                       : MirrorOutcome::NotMirrorable,
                     "the playlist " + fetch.url + " cannot be read: " + read.Error());
    }
    media.url = fetch.finalUrl;
    media.playlist = std::move(*read);
    if (std::string refused = RefusedUri(media); !refused.empty()) {
        return Ended(MirrorOutcome::Failed,
                     "the playlist names an address that is neither http nor https: " + refused);
    }
    return std::nullopt;
}

Mirroring::Ending Mirroring::FetchTop(Media& first) {
    if (!Followed(request_.url))
        return Ended(MirrorOutcome::Failed,
                     "only http and https addresses are downloaded: " + request_.url);
    std::vector<Fetch> top(1);
    top[0].url = request_.url;
    if (Ending ended = FetchPlaylists(top)) return ended;
    if (Ending ended = dash_.Open(top[0], transfers_, request_.stop)) return ended;
    return Read(top[0], first);
}

Result<Playlist> Mirroring::ReadTop() {
    Media first;
    if (Ending ended = FetchTop(first))
        return Failure{ended->cause.empty() ? ended->failure : ended->cause};
    return std::move(first.playlist);
}

Mirroring::Ending Mirroring::FetchMediaPlaylists() {
    Media first;
    if (Ending ended = FetchTop(first)) return ended;
    if (!first.playlist.master) {
        first.file = kLocalPlaylist;
        media_.push_back(std::move(first));
    } else if (Ending ended = FetchVariant(first)) {
        return ended;
    }
    return std::nullopt;
}

Mirroring::Ending Mirroring::FetchVariant(const Media& first) {
    const Playlist& master = first.playlist;
    Result<TrackChoice> tracks = ChooseTracks(master, request_.tracks);
    if (!tracks) return Ended(MirrorOutcome::Failed, tracks.Error());
    MasterChoice choice;
    choice.variant = tracks->variant;
    std::vector<Fetch> fetches(1);
    fetches[0].url = ResolveUri(first.url, master.variants[choice.variant].uri);
    // A rendition without a URI of its own, or with the variant's, is carried in the variant.
    for (int audio : tracks->audio) {
        const Rendition& rendition = master.renditions[audio];
        std::string url = rendition.uri.empty() ? "" : ResolveUri(first.url, rendition.uri);
        if (url.empty() || url == fetches[0].url) continue;
        fetches.emplace_back().url = url;
        choice.audio.push_back(audio);
    }
    // WebVTT renditions are fetched after the others; the local master does not name them.
    const std::size_t firstSubtitles = fetches.size();
    for (int subtitles : tracks->subtitles) {
        const Rendition& rendition = master.renditions[subtitles];
        if (rendition.uri.empty()) continue;
        fetches.emplace_back().url = ResolveUri(first.url, rendition.uri);
        const std::string file = "subs-" + std::to_string(subtitles_.size() + 1) + ".vtt";
        subtitles_.push_back({rendition.language, rendition.name, (folder_ / file).string()});
        plan_.otherFiles.push_back(file);
    }
    if (Ending ended = FetchPlaylists(fetches)) return ended;
    for (std::size_t i = 0; i < fetches.size(); ++i) {
        Media media;
        const bool subtitles = i >= firstSubtitles;
        const std::size_t n = subtitles ? i - firstSubtitles + 1 : i;
        media.label =
            i == 0 ? "video"
                   : (subtitles ? "subs" : "audio") + (n == 1 ? std::string() : std::to_string(n));
        media.subtitles = subtitles;
        media.file = media.label + ".m3u8";
        if (Ending ended = Read(fetches[i], media)) return ended;
        if (media.playlist.master) {
            return Ended(MirrorOutcome::NotMirrorable,
                         "the variant " + fetches[i].url + " is itself a master playlist");
        }
        media_.push_back(std::move(media));
    }
    plan_.otherFiles.push_back(kLocalPlaylist);
    choice.variantFile = media_[0].file;
    for (std::size_t i = 0; i < choice.audio.size(); ++i) {
        choice.audioFiles.push_back(media_[i + 1].file);
        const Rendition& rendition = master.renditions[choice.audio[i]];
        audio_.push_back({rendition.language, rendition.name});
    }
    for (int left : tracks->subtitlesLeftOut) {
        const Rendition& rendition = master.renditions[left];
        subtitlesLeftOut_.push_back({rendition.language, rendition.name, ""});
    }
    for (int left : tracks->leftOut)
        audioLeftOut_.push_back({master.renditions[left].language, master.renditions[left].name});
    masterText_ = WriteLocalMaster(master, choice);
    return std::nullopt;
}

// Whether key `key` of `p` encrypts whole files with AES-128 (-1: no key).
bool WholeAes(const Playlist& p, int key) { return key >= 0 && p.keys[key].method == "AES-128"; }

void Mirroring::PlanFetches() {
    std::size_t files = 0;
    for (const Media& media : media_) {
        const Playlist& p = media.playlist;
        files += p.keys.size() + p.initSections.size() + p.segments.size();
    }
    plan_.fetches.reserve(files);
    for (Media& media : media_) {
        const Playlist& p = media.playlist;
        for (std::size_t i = 0; i < p.keys.size(); ++i) {
            std::optional<MediaKind> kind;
            if (WholeAes(p, static_cast<int>(i))) kind = MediaKind::Key;
            Named named{"key", i, p.keys[i].uri, std::nullopt, ".key", kind};
            plan_.Add(media, named, media.keyFetch);
        }
        for (std::size_t i = 0; i < p.initSections.size(); ++i) {
            const InitSection& section = p.initSections[i];
            Named named{"init",
                        i,
                        section.uri,
                        section.range,
                        LocalExtension(section.uri, ".mp4"),
                        WholeAes(p, section.key) ? MediaKind::Encrypted : MediaKind::Boxes};
            plan_.Add(media, named, media.sectionFetch);
        }
        const std::string segmentExtension = media.subtitles          ? ".vtt"
                                             : p.initSections.empty() ? ".ts"
                                                                      : ".m4s";
        for (std::size_t i = 0; i < p.segments.size(); ++i) {
            const Segment& segment = p.segments[i];
            if (segment.gap) {
                media.segmentFetch.push_back(kNoFetch);
                continue;
            }
            ++segmentsTotal_;
            // WebVTT is text: the merge says when a segment is none.
            std::optional<MediaKind> kind;
            if (!media.subtitles) {
                kind = WholeAes(p, segment.key)   ? MediaKind::Encrypted
                       : segment.initSection >= 0 ? MediaKind::Boxes
                                                  : MediaKind::Segment;
            }
            Named named{
                "seg", i, segment.uri, segment.range, LocalExtension(segment.uri, segmentExtension),
                kind};
            plan_.Add(media, named, media.segmentFetch);
        }
        plan_.otherFiles.push_back(media.file);
    }
    plan_.Planned();
}

// The file names of `indexes` of `fetches`; empty for kNoFetch.
std::vector<std::string> LocalNamesOf(const std::vector<Fetch>& fetches,
                                      const std::vector<std::size_t>& indexes) {
    std::vector<std::string> names;
    names.reserve(indexes.size());
    for (std::size_t index : indexes) {
        names.push_back(index == kNoFetch ? std::string()
                                          : fs::path(fetches[index].file).filename().string());
    }
    return names;
}

Result<void> Mirroring::WriteLocalPlaylists() const {
    for (const Media& media : media_) {
        const LocalNames names{LocalNamesOf(plan_.fetches, media.segmentFetch),
                               LocalNamesOf(plan_.fetches, media.keyFetch),
                               LocalNamesOf(plan_.fetches, media.sectionFetch)};
        std::string text = WriteLocalMedia(media.playlist, names);
        if (Result<void> written = WriteFileAtomically(folder_ / media.file, text); !written)
            return written;
    }
    if (masterText_.empty()) return {};
    return WriteFileAtomically(folder_ / kLocalPlaylist, masterText_);
}

MirrorResult Mirroring::Run() {
    if (Ending ended = FetchMediaPlaylists()) return *ended;
    if (std::any_of(media_.begin(), media_.end(), [](auto& m) { return !m.playlist.endList; })) {
        std::vector<LiveMedia> live;  // recorded (LiveMaster.h), or left to ffmpeg
        for (Media& m : media_) live.push_back({m.label, m.file, m.url, m.playlist, m.subtitles});
        MirrorResult result = RecordLiveMedia(request_, std::move(live), masterText_, folder_);
        result.audio = audio_;
        result.audioLeftOut = audioLeftOut_;
        result.subtitlesLeftOut = subtitlesLeftOut_;
        return result;
    }
    PlanFetches();
    if (Result<void> prepared = PrepareFolder(); !prepared)
        return Ended(MirrorOutcome::Failed, prepared.Error());

    OpenFeed();
    started_ = Clock::now();
    Result<Transfers::End> end = transfers_.Run(plan_.fetches, request_.stop, [this] {
        Feed();
        ReportProgress(false);
    });
    Feed();
    ReportProgress(true);

    // The local playlists name every file, those that are missing too: ffmpeg makes what it
    // can of the others.
    MirrorResult result;
    result.length = LengthOf(media_[0].playlist);
    result.audio = audio_;
    result.audioLeftOut = audioLeftOut_;
    Result<void> written = WriteLocalPlaylists();
    if (written) result.localPlaylist = (folder_ / kLocalPlaylist).string();
    if (!end) {
        result.failure = end.Error();
    } else if (*end == Transfers::End::Stopped) {
        result.outcome = MirrorOutcome::Stopped;
        result.failure = "stopped";
    } else {
        NameFirstFailure(result);
    }
    if (result.failure.empty()) result.failure = written.Error();
    if (result.failure.empty()) result.failure = MergeSubtitles().Error();
    if (result.failure == kMergeStopped) result.outcome = MirrorOutcome::Stopped;
    if (result.failure.empty()) result.outcome = MirrorOutcome::Complete;
    result.subtitles = subtitles_;
    result.subtitlesLeftOut = subtitlesLeftOut_;
    EndFeed(result.ok());
    return result;
}

bool Mirroring::OneTsStream() const {
    if (media_.size() != 1 || segmentsTotal_ == 0) return false;
    for (const Segment& segment : media_[0].playlist.segments) {
        if (segment.key >= 0 || segment.initSection >= 0) return false;
    }
    return true;
}

void Mirroring::OpenFeed() {
    const std::optional<PlaylistLength> length = LengthOf(media_[0].playlist);
    if (request_.feed && length && OneTsStream()) feed_ = request_.feed(*length);
}

// Whether the file begins with an MPEG-TS packet's sync byte.
bool BeginsAsTs(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return file.get() == 0x47;
}

void Mirroring::Feed() {
    if (!feed_) return;
    const std::vector<std::size_t>& segments = media_[0].segmentFetch;
    for (; fed_ < segments.size(); ++fed_) {
        if (segments[fed_] == kNoFetch) continue;  // a gap: the stream goes on without it
        if (!plan_.fetches[segments[fed_]].done) return;
        const std::string& file = plan_.fetches[segments[fed_]].file;
        if (!BeginsAsTs(file)) return EndFeed(false);
        feed_->Add(file);
    }
}

void Mirroring::EndFeed(bool whole) {
    if (!feed_) return;
    feed_->End(whole && fed_ == media_[0].segmentFetch.size());
    feed_.reset();
}

// The bytes of a file of the mirror; empty when it cannot be read.
std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::int64_t Mirroring::Origin(const std::vector<std::string>& subtitleSegments) const {
    std::optional<std::int64_t> lowest;
    for (const Media& media : media_) {
        const Playlist& p = media.playlist;
        auto first = std::find_if(p.segments.begin(), p.segments.end(),
                                  [](const Segment& segment) { return !segment.gap; });
        // Encrypted or fMP4 segments show no timestamps to this reading.
        if (media.subtitles || first == p.segments.end() || first->key >= 0 ||
            first->initSection >= 0)
            continue;
        const std::size_t fetch = media.segmentFetch[first - p.segments.begin()];
        std::optional<std::int64_t> pts = LowestPts(Contents(plan_.fetches[fetch].file));
        if (pts && (!lowest || *pts < *lowest)) lowest = pts;
    }
    if (!lowest) lowest = FirstMappedOrigin(subtitleSegments);
    return lowest.value_or(0);
}

Result<void> Mirroring::MergeSubtitles() {
    std::size_t next = 0;
    for (const Media& media : media_) {
        if (!media.subtitles) continue;
        std::vector<std::string> segments;
        for (std::size_t index : media.segmentFetch) {
            if (index != kNoFetch) segments.push_back(Contents(plan_.fetches[index].file));
        }
        const SubtitleTrack& track = subtitles_[next++];
        Result<std::string> merged = MergeWebVtt(segments, Origin(segments), request_.stop);
        if (!merged && merged.Error() == kMergeStopped) return merged.Fail();
        if (!merged)
            return Failure{"Subtitles " + track.name + " (" + media.url + "): " + merged.Error()};
        if (Result<void> written = WriteFileAtomically(track.file, *merged); !written)
            return written;
    }
    return {};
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
            progress.segmentsDone += index != kNoFetch && plan_.fetches[index].done;
    }
    progress.bytes = transfers_.Bytes();
    double seconds = std::chrono::duration<double>(now - started_).count();
    progress.bytesPerSecond = seconds > 0 ? static_cast<double>(progress.bytes) / seconds : 0;
    request_.onProgress(progress);
}

Result<void> Mirroring::PrepareFolder() {
    std::error_code error;
    fs::create_directories(folder_, error);
    if (error || fs::is_symlink(folder_) || !fs::is_directory(folder_)) {
        return Failure{"cannot make the folder " + folder_.string() +
                       (error ? ": " + error.message() : "")};
    }
    // Whatever this run does not need goes, temporary files of an earlier run included.
    std::unordered_set<std::string_view> needed(plan_.otherFiles.begin(), plan_.otherFiles.end());
    for (const Fetch& fetch : plan_.fetches) needed.insert(fetch.file);
    std::vector<fs::path> unneeded;
    for (const auto& entry : fs::directory_iterator(folder_, error)) {
        if (!needed.count(entry.path().filename().string())) unneeded.push_back(entry.path());
    }
    needed = {};
    for (const auto& path : unneeded) fs::remove_all(path, error);
    // Files of an earlier run are complete: they were renamed into place only then.
    for (Fetch& fetch : plan_.fetches) {
        fetch.file = (folder_ / fetch.file).string();
        std::error_code missing;
        std::uint64_t size = fs::file_size(fetch.file, missing);
        fetch.done = !missing && fs::is_regular_file(fetch.file, missing) &&
                     (!fetch.range || size == fetch.range->length);
    }
    return {};
}

void Mirroring::NameFirstFailure(MirrorResult& result) const {
    for (const Media& media : media_) {
        std::optional<FailedFile> failed = FirstFailedFile(media);
        if (!failed) continue;
        // A line of its own in the box, capitalised as the box's other lines are.
        std::string line = media.label.empty() ? failed->what : media.label + " " + failed->what;
        line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
        result.failure = line + ": " + failed->fetch->error;
        result.failedUri = failed->fetch->url;
        result.failedSegment = failed->segment;
        return;
    }
}

std::optional<FailedFile> Mirroring::FirstFailedFile(const Media& media) const {
    auto failed = [&](std::size_t index) -> const Fetch* {
        if (index == kNoFetch) return nullptr;
        const Fetch& fetch = plan_.fetches[index];
        return fetch.done ? nullptr : &fetch;
    };
    for (std::size_t index : media.keyFetch) {
        if (const Fetch* fetch = failed(index)) return FailedFile{fetch, "key " + fetch->url};
    }
    for (std::size_t index : media.sectionFetch) {
        if (const Fetch* fetch = failed(index))
            return FailedFile{fetch, "initialization section " + fetch->url};
    }
    const std::size_t segments = media.segmentFetch.size();
    for (std::size_t i = 0; i < segments; ++i) {
        if (const Fetch* fetch = failed(media.segmentFetch[i])) {
            return FailedFile{fetch,
                              "segment " + std::to_string(i + 1) + " of " +
                                  std::to_string(segments) + " (" + fetch->url + ")",
                              static_cast<int>(i)};
        }
    }
    return std::nullopt;
}

}  // namespace

std::string Sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return HexText(digest, length);
}

http::TransferOptions MirrorTransfers() {
    http::TransferOptions options;
    options.parallel = kParallelTransfers;
    options.maxParallel = kMostParallelTransfers;
    options.multiplex = false;
    options.retryPauses = {500ms, 1000ms, 2000ms};
    return options;
}

Result<void> WriteFileAtomically(const fs::path& path, const std::string& text) {
    fs::path part = path.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) return Failure{"cannot write " + part.string()};
    }
    std::error_code error;
    fs::rename(part, path, error);
    if (error) return Failure{"cannot rename " + part.string() + ": " + error.message()};
    return {};
}

MirrorResult MirrorPlaylist(const MirrorRequest& request) { return Mirroring(request).Run(); }

Result<Playlist> ReadRemotePlaylist(const MirrorRequest& request) {
    return Mirroring(request).ReadTop();
}

std::string MirrorFolder(const std::string& outputDir, const std::string& url) {
    return (fs::path(outputDir) / (".velmora-" + Sha256Hex(url).substr(0, 16))).string();
}

std::string LocalPlaylistPath(const std::string& outputDir, const std::string& url) {
    return (fs::path(MirrorFolder(outputDir, url)) / kLocalPlaylist).string();
}

Result<void> DeleteMirror(const std::string& outputDir, const std::string& url) {
    std::error_code error;
    fs::remove_all(MirrorFolder(outputDir, url), error);
    if (error)
        return Failure{"cannot delete " + MirrorFolder(outputDir, url) + ": " + error.message()};
    return {};
}

}  // namespace velmora::playlist
