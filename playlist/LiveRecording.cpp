#include "playlist/LiveRecording.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/Text.h"
#include "http/Transfers.h"
#include "playlist/DashSource.h"
#include "playlist/LocalPlaylist.h"
#include "playlist/MirrorParts.h"

namespace velmora::playlist {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using http::Fetch;

// A segment taken into the recording.
struct Taken {
    std::uint64_t sequence = 0;
    std::size_t fetch = 0;  // into the recording's fetches
    double duration = 0;
    bool discontinuity = false;  // its playlist has EXT-X-DISCONTINUITY before it
    // The fetches of its key and initialization section, and their lines in the local playlist
    // (the key's with its IV); none and empty without.
    std::optional<std::size_t> key{}, map{};
    std::string keyLine{}, mapLine{};
};

// A segment of an earlier recording of the same address that this one continues.
struct Kept {
    std::string file;  // its name in the folder
    double duration = 0;
    std::string keyLine, mapLine;  // as the earlier local playlist wrote them; empty without
};

// Segments that left the playlist before a reload saw them, or that it marked EXT-X-GAP.
struct Expired {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool declared = false;  // EXT-X-GAP: the stream declares them absent
};

// What tells a file from another: its address, and its byte range.
std::string Identity(const std::string& url, const std::optional<ByteRange>& range) {
    if (!range) return url;
    return url + " " + std::to_string(range->offset) + "+" + std::to_string(range->length);
}

// The IV of a segment under the key line `line`: its IV attribute, when that is "0x" and at most
// 32 hexadecimal digits; without one, the segment's media sequence number, as players take it.
// The local playlist numbers its segments otherwise, so it always names the IV. Nullopt for an
// IV that cannot be read.
std::optional<std::string> KeyIv(const std::string& line, std::uint64_t sequence) {
    std::optional<AttributeList> attributes = ReadAttributes(line.substr(line.find(':') + 1));
    std::optional<std::string> iv = attributes ? FindAttribute(*attributes, "IV") : std::nullopt;
    if (!iv) {
        char text[40];
        std::snprintf(text, sizeof text, "0x%032llx", static_cast<unsigned long long>(sequence));
        return std::string(text);
    }
    const bool hex = iv->size() > 2 && iv->size() <= 34 &&
                     (StartsWith(*iv, "0x") || StartsWith(*iv, "0X")) &&
                     iv->find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
    return hex ? iv : std::nullopt;
}

// The key and section lines of a local playlist, each written where it changes.
class FileLines {
public:
    std::string Before(const std::string& keyLine, const std::string& mapLine) {
        std::string text;
        if (keyLine != key_) text += (keyLine.empty() ? "#EXT-X-KEY:METHOD=NONE" : keyLine) + "\n";
        if (mapLine != map_ && !mapLine.empty()) text += mapLine + "\n";
        key_ = keyLine;
        map_ = mapLine;
        return text;
    }

private:
    std::string key_, map_;
};

class Recording {
public:
    // `file`: the local playlist; `prefix`: the start of every file name of the recording;
    // `alone`: the recording is the folder's only one, which it removes when it holds nothing;
    // `start`: the segments before the end of the first playlist where it begins.
    Recording(const MirrorRequest& request, const std::string& url, const std::string& folder,
              const std::string& file = kLocalPlaylist, const std::string& prefix = {},
              bool alone = true, std::size_t start = kLiveStartSegments)
        : request_(request),
          url_(url),
          folder_(folder),
          file_(file),
          prefix_(prefix),
          alone_(alone),
          start_(start),
          transfers_(request.transfers) {}

    MirrorResult Run(const Playlist& first);

private:
    // Keeps the segments that the folder's local playlist names and that are on disk: the
    // recording of an earlier run (one killed, or whose conversion failed) is continued, never
    // emptied. Only its temporary (.part) files go.
    void KeepEarlier();
    // The media sequence number of the last kept segment, from its name ("segNNNNNNNNNN-...").
    std::optional<std::uint64_t> LastKeptSequence() const;
    // The feed of the transfers, at least every 100 ms: settles a reload, starts the next one,
    // and says whether more segments may come.
    bool More();
    void StartReload();
    void SettleReload();
    // Takes the segments of `media`, read from `base`, that come after those taken.
    void Take(const Playlist& media, const std::string& base);
    // The key and initialization section of `segment` (its sequence number in `taken`) joined
    // to `taken`; false, with reloadFailure_ set, when the key's IV cannot be read.
    bool TakeFiles(const Playlist& media, const Segment& segment, const std::string& base,
                   Taken& taken);
    // The fetch of a key or initialization section, made once for each address and range; one
    // whose file the folder already holds (a kept recording's) is done.
    std::size_t FileFetch(const std::string& url, const std::optional<ByteRange>& range,
                          const std::string& kind, const std::string& extension, MediaKind check);
    // Whether each fetch of `taken` arrived; the first failure of them, in the words of the gaps.
    bool Arrived(const Taken& taken) const;
    std::string FailureOf(const Taken& taken) const;
    // The segments that belong to the recording: those before the first that neither arrived
    // nor failed (one still running, or dropped after a stop), so that no hole goes unnamed.
    std::size_t Settled() const;
    std::string LocalText() const;
    std::string Gaps() const;
    int SegmentsDone() const;
    void Report(bool force);
    MirrorResult Ended(const Result<http::Transfers::End>& end);

    // Half a target duration: a segment published just after a reload is seen within it.
    Clock::duration ReloadPause() const {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(std::max(0.25, targetDuration_ / 2)));
    }
    Clock::duration StopWait() const {
        const auto target = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(targetDuration_));
        return std::clamp<Clock::duration>(target, kLiveStopWait, kLiveStopWaitMost);
    }

    const MirrorRequest& request_;
    std::string url_;
    fs::path folder_;
    std::string file_, prefix_;
    bool alone_ = true;
    std::size_t start_ = kLiveStartSegments;
    http::Transfers transfers_;
    std::map<std::string, std::size_t> files_;  // keys and sections by address and range
    std::deque<Fetch> fetches_;  // reloads and segments, in the order they were wanted
    std::vector<Kept> kept_;
    std::vector<Taken> taken_;
    std::vector<Expired> expired_;
    std::uint64_t next_ = 0;  // the media sequence number of the next segment to take
    double targetDuration_ = 0;
    std::optional<std::size_t> reload_;  // the reload under way
    bool ended_ = false;                 // the playlist gained EXT-X-ENDLIST
    std::string reloadFailure_;          // it could not be reloaded: the recording ends
    bool stopping_ = false;
    std::atomic<bool> dropRunning_{false};  // the wait after a stop is over
    Clock::time_point started_ = Clock::now();
    Clock::time_point stoppedAt_{};
    Clock::time_point nextReload_{};
    Clock::time_point lastReport_{};
    std::size_t written_ = 0;  // the segments the local playlist named when last written
};

MirrorResult Recording::Run(const Playlist& first) {
    std::error_code error;
    fs::create_directories(folder_, error);
    if (error || !fs::is_directory(folder_)) {
        MirrorResult result;
        result.failure =
            "cannot make the folder " + folder_.string() + (error ? ": " + error.message() : "");
        return result;
    }
    KeepEarlier();
    targetDuration_ = first.targetDuration;
    for (const Segment& segment : first.segments)
        targetDuration_ = std::max(targetDuration_, segment.duration);
    std::size_t start = first.segments.size() > start_ ? first.segments.size() - start_ : 0;
    next_ = MediaSequence(first) + start;
    // The stream that the kept recording came from still lists its last segment: the new one
    // goes on after it rather than repeat what is kept.
    if (std::optional<std::uint64_t> last = LastKeptSequence();
        last && *last >= MediaSequence(first) &&
        *last < MediaSequence(first) + first.segments.size())
        next_ = *last + 1;
    Take(first, url_);
    started_ = Clock::now();
    nextReload_ = started_ + ReloadPause();
    Result<http::Transfers::End> end =
        transfers_.Follow(fetches_, &dropRunning_, [this] { return More(); });
    return Ended(end);
}

bool Recording::More() {
    const auto now = Clock::now();
    if (reload_ && (fetches_[*reload_].done || !fetches_[*reload_].error.empty())) {
        SettleReload();
        reload_.reset();
    }
    const bool following = !ended_ && reloadFailure_.empty();
    if (!stopping_ && request_.stop && request_.stop->load()) {
        // One last look at the playlist: what was published up to the stop is recorded.
        stopping_ = true;
        stoppedAt_ = now;
        if (following && !reload_) StartReload();
    }
    if (stopping_ && now - stoppedAt_ > StopWait()) dropRunning_ = true;
    if (following && !stopping_ && !reload_ && now >= nextReload_) {
        StartReload();
        nextReload_ = now + ReloadPause();
    }
    // The local playlist follows the recording as each segment joins it, so that a crash
    // leaves a playlist of it.
    if (const std::size_t settled = Settled(); settled != written_) {
        if (WriteFileAtomically(folder_ / file_, LocalText())) written_ = settled;
    }
    Report(false);
    return (following && !stopping_) || reload_.has_value();
}

void Recording::StartReload() {
    Fetch& fetch = fetches_.emplace_back();
    fetch.url = url_;
    fetch.accept = MayBePlaylist;
    reload_ = fetches_.size() - 1;
}

void Recording::SettleReload() {
    Fetch& fetch = fetches_[*reload_];
    const std::string failed = "The live playlist " + url_ + " could not be reloaded: ";
    if (!fetch.done) {
        reloadFailure_ = failed + (fetch.refused ? "not an HLS playlist" : fetch.error);
        return;
    }
    if (Result<void> served = ServeDashReload(url_, fetch); !served) {
        reloadFailure_ = failed + served.Error();
        return;
    }
    Result<Playlist> read = ReadPlaylist(fetch.body);
    std::string base = fetch.finalUrl.empty() ? url_ : fetch.finalUrl;
    fetch.body = std::string();  // a long recording reloads thousands of times
    if (!read) {
        reloadFailure_ = failed + read.Error();
    } else if (read->master || !Recordable(*read)) {
        reloadFailure_ = failed + "it is no longer a media playlist of plain segments";
    } else {
        Take(*read, base);
        ended_ = read->endList;
    }
}

void Recording::Take(const Playlist& media, const std::string& base) {
    const std::uint64_t first = MediaSequence(media);
    int previousLine = -1;
    for (std::size_t i = 0; i < media.segments.size(); ++i) {
        const Segment& segment = media.segments[i];
        const std::uint64_t sequence = first + i;
        bool discontinuity = false;
        for (int line = previousLine + 1; line < segment.line; ++line)
            discontinuity |= StartsWith(media.lines[line], "#EXT-X-DISCONTINUITY");
        previousLine = segment.line;
        if (sequence < next_) continue;
        std::string url = ResolveUri(base, segment.uri);
        std::string scheme = SchemeOf(url);
        if (scheme != "http" && scheme != "https") {
            reloadFailure_ =
                "The live playlist names an address that is neither http nor https: " + segment.uri;
            return;
        }
        if (sequence > next_) expired_.push_back({next_, sequence - 1});
        next_ = sequence + 1;
        if (segment.gap) {
            // Not fetched; joined to a run of gaps just before it.
            if (!expired_.empty() && expired_.back().declared &&
                expired_.back().last + 1 == sequence)
                expired_.back().last = sequence;
            else
                expired_.push_back({sequence, sequence, true});
            continue;
        }
        Taken taken{sequence, 0, segment.duration, discontinuity};
        if (!TakeFiles(media, segment, base, taken)) return;
        char number[32];
        std::snprintf(number, sizeof number, "%010llu", static_cast<unsigned long long>(sequence));
        std::string name =
            prefix_ + "seg" + number + "-" + Sha256Hex(Identity(url, segment.range)).substr(0, 8);
        const std::string extension =
            LocalExtension(segment.uri, segment.initSection >= 0 ? ".m4s" : ".ts");
        // A kept segment of the same name (a restarted stream) stays.
        while (fs::exists(folder_ / (name + extension))) name += "-n";
        Fetch& fetch = fetches_.emplace_back();
        fetch.url = url;
        fetch.range = segment.range;
        fetch.file = (folder_ / (name + extension)).string();
        const MediaKind kind = taken.key                  ? MediaKind::Encrypted
                               : segment.initSection >= 0 ? MediaKind::Boxes
                                                          : MediaKind::Segment;
        fetch.check = [kind] { return std::make_unique<CheckedBody>(kind); };
        taken.fetch = fetches_.size() - 1;
        taken_.push_back(std::move(taken));
    }
}

bool Recording::TakeFiles(const Playlist& media, const Segment& segment, const std::string& base,
                          Taken& taken) {
    if (segment.key >= 0) {
        const std::string& line = media.lines[media.keys[segment.key].line];
        std::optional<std::string> iv = KeyIv(line, taken.sequence);
        if (!iv) {
            reloadFailure_ = "The live playlist has a key whose IV cannot be read: " + line;
            return false;
        }
        const std::string url = ResolveUri(base, media.keys[segment.key].uri);
        taken.key = FileFetch(url, std::nullopt, "key", ".key", MediaKind::Key);
        taken.keyLine = "#EXT-X-KEY:URI=\"" +
                        fs::path(fetches_[*taken.key].file).filename().string() +
                        "\",METHOD=AES-128,IV=" + *iv;
    }
    if (segment.initSection >= 0) {
        const InitSection& section = media.initSections[segment.initSection];
        const std::string url = ResolveUri(base, section.uri);
        taken.map = FileFetch(url, section.range, "init", LocalExtension(section.uri, ".mp4"),
                              MediaKind::Boxes);
        taken.mapLine =
            "#EXT-X-MAP:URI=\"" + fs::path(fetches_[*taken.map].file).filename().string() + "\"";
    }
    return true;
}

std::size_t Recording::FileFetch(const std::string& url, const std::optional<ByteRange>& range,
                                 const std::string& kind, const std::string& extension,
                                 MediaKind check) {
    const std::string identity = Identity(url, range);
    if (auto known = files_.find(identity); known != files_.end()) return known->second;
    Fetch& fetch = fetches_.emplace_back();
    fetch.url = url;
    fetch.range = range;
    fetch.file =
        (folder_ / (prefix_ + kind + "-" + Sha256Hex(identity).substr(0, 8) + extension)).string();
    fetch.check = [check] { return std::make_unique<CheckedBody>(check); };
    // Renamed into place only when whole: a kept file is complete.
    std::error_code error;
    const std::uint64_t size = fs::file_size(fetch.file, error);
    fetch.done = !error && (!range || size == range->length);
    files_.emplace(identity, fetches_.size() - 1);
    return fetches_.size() - 1;
}

bool Recording::Arrived(const Taken& taken) const {
    return fetches_[taken.fetch].done && (!taken.key || fetches_[*taken.key].done) &&
           (!taken.map || fetches_[*taken.map].done);
}

std::string Recording::FailureOf(const Taken& taken) const {
    const std::string segment = "Segment " + std::to_string(taken.sequence) + " (";
    if (taken.key && !fetches_[*taken.key].error.empty())
        return segment + "key " + fetches_[*taken.key].url + "): " + fetches_[*taken.key].error;
    if (taken.map && !fetches_[*taken.map].error.empty())
        return segment + "initialization section " + fetches_[*taken.map].url +
               "): " + fetches_[*taken.map].error;
    const Fetch& fetch = fetches_[taken.fetch];
    return fetch.error.empty() ? "" : segment + fetch.url + "): " + fetch.error;
}

void Recording::KeepEarlier() {
    std::ifstream in(folder_ / file_, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Result<Playlist> earlier = ReadPlaylist(text);
    std::set<std::string> names;
    // Only the recording's own names, in the folder itself.
    auto own = [&](const std::string& name, const char* kind) {
        std::error_code error;
        return StartsWith(name, prefix_ + kind) && name.find('/') == std::string::npos &&
               fs::is_regular_file(folder_ / name, error);
    };
    for (const Segment& segment : earlier ? earlier->segments : std::vector<Segment>()) {
        const Playlist& p = *earlier;
        const bool keyed = segment.key < 0 || own(p.keys[segment.key].uri, "key");
        const bool mapped =
            segment.initSection < 0 || own(p.initSections[segment.initSection].uri, "init");
        if (!segment.gap && keyed && mapped && own(segment.uri, "seg") &&
            names.insert(segment.uri).second) {
            kept_.push_back(
                {segment.uri, segment.duration,
                 segment.key < 0 ? "" : p.lines[p.keys[segment.key].line],
                 segment.initSection < 0 ? "" : p.lines[p.initSections[segment.initSection].line]});
        }
    }
    std::vector<fs::path> unneeded;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder_, error)) {
        const std::string name = entry.path().filename().string();
        if (StartsWith(name, prefix_) && EndsWith(name, ".part")) unneeded.push_back(entry.path());
    }
    for (const fs::path& path : unneeded) fs::remove_all(path, error);
}

std::optional<std::uint64_t> Recording::LastKeptSequence() const {
    const std::size_t at = prefix_.size() + 3;
    if (kept_.empty() || kept_.back().file.size() < at + 10) return std::nullopt;
    const std::string digits = kept_.back().file.substr(at, 10);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoull(digits);
}

int Recording::SegmentsDone() const {
    return static_cast<int>(
        std::count_if(taken_.begin(), taken_.end(), [&](const Taken& t) { return Arrived(t); }));
}

std::size_t Recording::Settled() const {
    auto running = [&](std::optional<std::size_t> index) {
        return index && !fetches_[*index].done && fetches_[*index].error.empty();
    };
    auto open = std::find_if(taken_.begin(), taken_.end(), [&](const Taken& taken) {
        return running(taken.fetch) || running(taken.key) || running(taken.map);
    });
    return static_cast<std::size_t>(open - taken_.begin());
}

// "#EXTINF:2.000000,\nNAME\n"
std::string SegmentLines(double duration, const std::string& name) {
    char extinf[64];
    std::snprintf(extinf, sizeof extinf, "#EXTINF:%.6f,\n", duration);
    return extinf + name + "\n";
}

std::string Recording::LocalText() const {
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n" + TargetDurationLine(targetDuration_) + "\n";
    FileLines files;
    for (const Kept& kept : kept_)
        text += files.Before(kept.keyLine, kept.mapLine) + SegmentLines(kept.duration, kept.file);
    bool first = true;
    for (std::size_t i = 0, settled = Settled(); i < settled; ++i) {
        const Taken& taken = taken_[i];
        if (!Arrived(taken)) continue;
        if (first && kept_.empty())
            text += "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(taken.sequence) + "\n";
        // After the earlier recording, the first segment begins a stream of its own.
        if (first ? !kept_.empty() : taken.discontinuity) text += "#EXT-X-DISCONTINUITY\n";
        first = false;
        text +=
            files.Before(taken.keyLine, taken.mapLine) +
            SegmentLines(taken.duration, fs::path(fetches_[taken.fetch].file).filename().string());
    }
    return text + "#EXT-X-ENDLIST\n";
}

std::string Recording::Gaps() const {
    // By media sequence number: segments that failed, and those that expired unseen.
    std::vector<std::pair<std::uint64_t, std::string>> lines;
    for (const Expired& gone : expired_) {
        std::string which = gone.first == gone.last ? "Segment " + std::to_string(gone.first)
                                                    : "Segments " + std::to_string(gone.first) +
                                                          " to " + std::to_string(gone.last);
        lines.emplace_back(gone.first,
                           which + (gone.declared ? ": marked absent by the stream (EXT-X-GAP)"
                                                  : ": gone from the live playlist before a "
                                                    "reload saw it"));
    }
    for (std::size_t i = 0, settled = Settled(); i < settled; ++i) {
        if (std::string failure = FailureOf(taken_[i]); !failure.empty())
            lines.emplace_back(taken_[i].sequence, std::move(failure));
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text;
    for (const auto& line : lines) text += (text.empty() ? "" : "\r\n") + line.second;
    if (!reloadFailure_.empty()) text += (text.empty() ? "" : "\r\n") + reloadFailure_;
    return text;
}

void Recording::Report(bool force) {
    if (!request_.onProgress) return;
    const auto now = Clock::now();
    if (!force && now - lastReport_ < 100ms) return;
    lastReport_ = now;
    MirrorProgress progress;
    progress.recording = true;
    progress.segmentsDone = SegmentsDone();
    progress.segmentsTotal = static_cast<int>(taken_.size());
    progress.bytes = transfers_.Bytes();
    progress.seconds = std::chrono::duration<double>(now - started_).count();
    progress.bytesPerSecond =
        progress.seconds > 0 ? static_cast<double>(progress.bytes) / progress.seconds : 0;
    request_.onProgress(progress);
}

MirrorResult Recording::Ended(const Result<http::Transfers::End>& end) {
    Report(true);
    MirrorResult result;
    LiveRecording recording;
    recording.stopped = stopping_;
    recording.gaps = Gaps();
    recording.continued = static_cast<int>(kept_.size());
    for (const Kept& kept : kept_) recording.continuedSeconds += kept.duration;
    recording.segments = recording.continued;
    recording.seconds = recording.continuedSeconds;
    for (std::size_t i = 0, settled = Settled(); i < settled; ++i) {
        const Taken& taken = taken_[i];
        if (!Arrived(taken)) continue;
        ++recording.segments;
        recording.seconds += taken.duration;
    }
    result.length = PlaylistLength{recording.seconds, targetDuration_};
    result.recording = recording;
    if (recording.segments == 0) {
        // Nothing to keep: the folder goes (a recording beside others leaves it to the caller).
        std::error_code error;
        if (alone_) fs::remove_all(folder_, error);
        if (!end) {
            result.failure = end.Error();
        } else if (stopping_) {
            result.outcome = MirrorOutcome::Stopped;
            result.failure = "nothing was recorded yet";
        } else {
            result.failure = recording.gaps.empty()
                                 ? "the live stream ended before anything was recorded"
                                 : recording.gaps;
        }
        return result;
    }
    Result<void> written = WriteFileAtomically(folder_ / file_, LocalText());
    if (written) result.localPlaylist = (folder_ / file_).string();
    result.failure = !end ? end.Error() : written ? "" : written.Error();
    result.outcome = result.failure.empty() ? MirrorOutcome::Complete : MirrorOutcome::Failed;
    return result;
}

}  // namespace

bool Recordable(const Playlist& media) {
    if (media.master) return false;
    return std::all_of(media.keys.begin(), media.keys.end(),
                       [](const Key& key) { return key.method == "AES-128"; }) &&
           std::all_of(media.initSections.begin(), media.initSections.end(),
                       [](const InitSection& section) { return section.key < 0; });
}

std::uint64_t MediaSequence(const Playlist& media) {
    for (const std::string& line : media.lines) {
        if (StartsWith(line, "#EXT-X-MEDIA-SEQUENCE:"))
            return std::strtoull(line.c_str() + 22, nullptr, 10);
    }
    return 0;
}

MirrorResult RecordLive(const MirrorRequest& request, const std::string& url, const Playlist& first,
                        const std::string& folder) {
    return Recording(request, url, folder).Run(first);
}

MirrorResult RecordLiveBeside(const MirrorRequest& request, const LiveMedia& media,
                              const std::string& folder) {
    const std::string prefix = media.label.empty() ? "" : media.label.substr(0, 1) + "-";
    // A rendition begins a segment earlier than the variant: the playlists of two origins may be
    // a segment apart, and its sound then still covers the picture's first segment.
    const std::size_t start = kLiveStartSegments + (media.label == "video" ? 0 : 1);
    return Recording(request, media.url, folder, media.file, prefix, false, start)
        .Run(media.playlist);
}

}  // namespace velmora::playlist
