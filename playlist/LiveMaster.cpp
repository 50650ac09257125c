#include "playlist/LiveMaster.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include "playlist/KeptRecordings.h"
#include "playlist/MirrorParts.h"

namespace velmora::playlist {
namespace {

namespace fs = std::filesystem;

// Why `media` is not recorded; nullopt when it is.
std::optional<MirrorResult> NotRecorded(const std::vector<LiveMedia>& media) {
    const bool live = !media[0].playlist.endList;
    for (const LiveMedia& one : media) {
        if (one.playlist.endList == live || one.subtitles || !Recordable(one.playlist)) {
            MirrorResult result;
            result.outcome = MirrorOutcome::NotMirrorable;
            result.failure = "the playlist " + one.url +
                             " is live (it has no EXT-X-ENDLIST) and not recorded: it has keys "
                             "other than AES-128, encrypted initialization sections or "
                             "subtitles, or a finished playlist beside it";
            result.live = true;
            return result;
        }
    }
    return std::nullopt;
}

// "Audio", from the label "audio".
std::string Capitalised(std::string label) {
    if (!label.empty()) label[0] = static_cast<char>(std::toupper((unsigned char)label[0]));
    return label;
}

// Each line of `lines` (CR LF between them) after "LABEL: ".
std::string Labelled(const std::string& label, const std::string& lines) {
    std::string text;
    std::size_t start = 0;
    while (start <= lines.size() && !lines.empty()) {
        std::size_t end = std::min(lines.find("\r\n", start), lines.size());
        text += (text.empty() ? "" : "\r\n") + label + ": " + lines.substr(start, end - start);
        start = end + 2;
    }
    return text;
}

// The variant's outcome with what the others add: their gaps, and a failure of theirs.
MirrorResult Combined(std::vector<MirrorResult> results, const std::vector<LiveMedia>& media,
                      const fs::path& folder) {
    MirrorResult result = std::move(results[0]);
    bool nothing = !result.recording || result.recording->segments == 0;
    for (std::size_t i = 1; i < results.size(); ++i) {
        const MirrorResult& other = results[i];
        const std::string label = Capitalised(media[i].label);
        nothing = nothing && (!other.recording || other.recording->segments == 0);
        if (result.recording && other.recording && !other.recording->gaps.empty()) {
            std::string& gaps = result.recording->gaps;
            gaps += (gaps.empty() ? "" : "\r\n") + Labelled(label, other.recording->gaps);
        }
        if (result.ok() && !other.ok()) {
            result.outcome = MirrorOutcome::Failed;
            result.failure = label + ": " + other.failure;
        }
    }
    std::error_code error;
    if (nothing) {
        fs::remove_all(folder, error);
        result.localPlaylist.clear();
    } else if (!result.localPlaylist.empty()) {
        result.localPlaylist = (folder / kLocalPlaylist).string();
    }
    return result;
}

}  // namespace

MirrorResult RecordLiveMedia(const MirrorRequest& request, std::vector<LiveMedia> media,
                             const std::string& master, const std::string& folder) {
    if (std::optional<MirrorResult> refused = NotRecorded(media)) return *refused;
    std::error_code error;
    fs::create_directories(folder, error);
    // Held while it records, so that no other process takes the folder for a kept recording
    // (KeptRecordings.h) or records into it too.
    const platform::FileLock lock = LockRecording(folder, request.url);
    if (!lock.Held()) {
        MirrorResult failed;
        failed.failure = "the folder " + folder + " is being recorded into by another Velmora";
        return failed;
    }
    if (media.size() == 1) return RecordLive(request, media[0].url, media[0].playlist, folder);
    if (Result<void> written = WriteFileAtomically(fs::path(folder) / kLocalPlaylist, master);
        !written) {
        MirrorResult failed;
        failed.failure = written.Error();
        return failed;
    }
    // The others end with the variant's recording, or with the stop it reads.
    std::atomic<bool> othersStop{false};
    MirrorRequest others = request;
    others.onProgress = nullptr;
    others.feed = nullptr;
    others.stop = &othersStop;
    MirrorRequest first = request;
    first.onProgress = [&othersStop, &request](const MirrorProgress& progress) {
        if (request.stop && request.stop->load()) othersStop = true;
        if (request.onProgress) request.onProgress(progress);
    };
    std::vector<MirrorResult> results(media.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < media.size(); ++i) {
        threads.emplace_back([&, i] { results[i] = RecordLiveBeside(others, media[i], folder); });
    }
    results[0] = RecordLiveBeside(first, media[0], folder);
    othersStop = true;
    for (std::thread& thread : threads) thread.join();
    return Combined(std::move(results), media, folder);
}

}  // namespace velmora::playlist
