#include "playlist/LiveRecording.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <vector>

#include "core/Text.h"
#include "http/Transfers.h"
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
};

// A segment of an earlier recording of the same address that this one continues.
struct Kept {
    std::string file;  // its name in the folder
    double duration = 0;
};

// Segments that left the playlist before a reload saw them, or that it marked EXT-X-GAP.
struct Expired {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool declared = false;  // EXT-X-GAP: the stream declares them absent
};

class Recording {
public:
    Recording(const MirrorRequest& request, const std::string& url, const std::string& folder)
        : request_(request), url_(url), folder_(folder), transfers_(request.transfers) {}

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
    http::Transfers transfers_;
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
    std::size_t start =
        first.segments.size() > kLiveStartSegments ? first.segments.size() - kLiveStartSegments : 0;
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
        if (WriteFileAtomically(folder_ / kLocalPlaylist, LocalText())) written_ = settled;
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
        char number[32];
        std::snprintf(number, sizeof number, "%010llu", static_cast<unsigned long long>(sequence));
        Fetch& fetch = fetches_.emplace_back();
        fetch.url = url;
        std::string name = "seg" + std::string(number) + "-" + Sha256Hex(url).substr(0, 8);
        // A kept segment of the same name (a restarted stream) stays.
        while (fs::exists(folder_ / (name + LocalExtension(segment.uri, ".ts")))) name += "-n";
        fetch.file = (folder_ / (name + LocalExtension(segment.uri, ".ts"))).string();
        fetch.check = [] { return std::make_unique<CheckedBody>(MediaKind::Segment); };
        taken_.push_back({sequence, fetches_.size() - 1, segment.duration, discontinuity});
    }
}

void Recording::KeepEarlier() {
    std::ifstream in(folder_ / kLocalPlaylist, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Result<Playlist> earlier = ReadPlaylist(text);
    std::set<std::string> names;
    if (earlier) {
        for (const Segment& segment : earlier->segments) {
            std::error_code error;
            // Only the recording's own names: "seg..." in the folder itself.
            const bool plain = StartsWith(segment.uri, "seg") &&
                               segment.uri.find('/') == std::string::npos && !segment.gap;
            if (plain && fs::is_regular_file(folder_ / segment.uri, error) &&
                names.insert(segment.uri).second)
                kept_.push_back({segment.uri, segment.duration});
        }
    }
    std::vector<fs::path> unneeded;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder_, error)) {
        const std::string name = entry.path().filename().string();
        if (EndsWith(name, ".part")) unneeded.push_back(entry.path());
    }
    for (const fs::path& path : unneeded) fs::remove_all(path, error);
}

std::optional<std::uint64_t> Recording::LastKeptSequence() const {
    if (kept_.empty() || kept_.back().file.size() < 13) return std::nullopt;
    const std::string digits = kept_.back().file.substr(3, 10);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoull(digits);
}

int Recording::SegmentsDone() const {
    return static_cast<int>(std::count_if(taken_.begin(), taken_.end(),
                                          [&](const Taken& t) { return fetches_[t.fetch].done; }));
}

std::size_t Recording::Settled() const {
    auto open = std::find_if(taken_.begin(), taken_.end(), [&](const Taken& taken) {
        const Fetch& fetch = fetches_[taken.fetch];
        return !fetch.done && fetch.error.empty();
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
    for (const Kept& kept : kept_) text += SegmentLines(kept.duration, kept.file);
    bool first = true;
    for (std::size_t i = 0, settled = Settled(); i < settled; ++i) {
        const Taken& taken = taken_[i];
        const Fetch& fetch = fetches_[taken.fetch];
        if (!fetch.done) continue;
        if (first && kept_.empty())
            text += "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(taken.sequence) + "\n";
        // After the earlier recording, the first segment begins a stream of its own.
        if (first ? !kept_.empty() : taken.discontinuity) text += "#EXT-X-DISCONTINUITY\n";
        first = false;
        text += SegmentLines(taken.duration, fs::path(fetch.file).filename().string());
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
        const Taken& taken = taken_[i];
        const Fetch& fetch = fetches_[taken.fetch];
        if (fetch.error.empty()) continue;
        lines.emplace_back(taken.sequence, "Segment " + std::to_string(taken.sequence) + " (" +
                                               fetch.url + "): " + fetch.error);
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
        if (!fetches_[taken.fetch].done) continue;
        ++recording.segments;
        recording.seconds += taken.duration;
    }
    result.length = PlaylistLength{recording.seconds, targetDuration_};
    result.recording = recording;
    if (recording.segments == 0) {
        // Nothing to keep: the folder goes.
        std::error_code error;
        fs::remove_all(folder_, error);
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
    Result<void> written = WriteFileAtomically(folder_ / kLocalPlaylist, LocalText());
    if (written) result.localPlaylist = (folder_ / kLocalPlaylist).string();
    result.failure = !end ? end.Error() : written ? "" : written.Error();
    result.outcome = result.failure.empty() ? MirrorOutcome::Complete : MirrorOutcome::Failed;
    return result;
}

}  // namespace

bool Recordable(const Playlist& media) {
    if (media.master || !media.keys.empty() || !media.initSections.empty()) return false;
    return std::none_of(media.segments.begin(), media.segments.end(),
                        [](const Segment& segment) { return segment.range.has_value(); });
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

}  // namespace velmora::playlist
