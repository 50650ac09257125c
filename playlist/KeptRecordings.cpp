#include "playlist/KeptRecordings.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "core/Text.h"
#include "playlist/Mirror.h"
#include "playlist/MirrorParts.h"
#include "playlist/PlaylistReader.h"

namespace velmora::playlist {
namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The media playlist of the recording in `folder`: its local playlist, or under a master the
// variant's.
std::optional<Playlist> RecordedMedia(const fs::path& folder) {
    Result<Playlist> local = ReadPlaylist(Contents(folder / kLocalPlaylist));
    if (local && local->master && !local->variants.empty()) {
        const std::string& variant = local->variants[0].uri;
        if (variant.find('/') != std::string::npos) return std::nullopt;
        local = ReadPlaylist(Contents(folder / variant));
    }
    if (!local || local->master) return std::nullopt;
    return std::move(*local);
}

// The recording that `folder` keeps; nullopt when it keeps none, or a process holds it.
std::optional<KeptRecording> Kept(const std::string& outputDir, const fs::path& folder) {
    const fs::path file = folder / kRecordingFile;
    std::error_code error;
    if (fs::is_symlink(folder, error) || !fs::is_regular_file(file, error)) return std::nullopt;
    KeptRecording kept{Contents(file), folder.string(), (folder / kLocalPlaylist).string()};
    if (MirrorFolder(outputDir, kept.address) != kept.folder || platform::LockHeld(file.string()))
        return std::nullopt;
    std::optional<Playlist> media = RecordedMedia(folder);
    for (const Segment& segment : media ? media->segments : std::vector<Segment>()) {
        if (segment.uri.find('/') != std::string::npos ||
            !fs::is_regular_file(folder / segment.uri, error))
            continue;
        ++kept.segments;
        kept.seconds += segment.duration;
    }
    if (kept.segments == 0) return std::nullopt;
    return kept;
}

}  // namespace

platform::FileLock LockRecording(const std::string& folder, const std::string& url) {
    return platform::FileLock::Take((fs::path(folder) / kRecordingFile).string(), url);
}

std::vector<KeptRecording> FindKeptRecordings(const std::string& outputDir) {
    std::vector<KeptRecording> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(outputDir, error)) {
        if (!StartsWith(entry.path().filename().string(), ".velmora-")) continue;
        if (std::optional<KeptRecording> kept = Kept(outputDir, entry.path()))
            found.push_back(std::move(*kept));
    }
    return found;
}

}  // namespace velmora::playlist
