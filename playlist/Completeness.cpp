#include "Completeness.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "PlaylistReader.h"

namespace velmora::playlist {
namespace {

namespace fs = std::filesystem;

std::optional<Playlist> ReadLocal(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    ReadResult read = ReadPlaylist(text.str());
    if (!read.error.empty()) return std::nullopt;
    return std::move(read.playlist);
}

// The file a local playlist's URI names, as ffmpeg's file protocol opens it; nullopt for an
// address of another protocol.
std::optional<fs::path> LocalFile(const fs::path& folder, const std::string& uri) {
    std::string scheme = SchemeOf(uri);
    if (scheme == "file") return folder / uri.substr(5);
    if (!scheme.empty()) return std::nullopt;
    return folder / uri;
}

// The URIs of a playlist in the order of its lines.
std::vector<std::string> NamedUris(const Playlist& playlist) {
    std::vector<std::pair<int, std::string>> named;
    for (const auto& key : playlist.keys) named.emplace_back(key.line, key.uri);
    for (const auto& section : playlist.initSections) named.emplace_back(section.line, section.uri);
    for (const auto& segment : playlist.segments) named.emplace_back(segment.line, segment.uri);
    for (const auto& variant : playlist.variants) named.emplace_back(variant.line, variant.uri);
    for (const auto& rendition : playlist.renditions) {
        if (!rendition.uri.empty()) named.emplace_back(rendition.line, rendition.uri);
    }
    std::sort(named.begin(), named.end());
    std::vector<std::string> uris;
    for (auto& entry : named) uris.push_back(std::move(entry.second));
    return uris;
}

std::optional<std::string> FirstMissingIn(const fs::path& playlistPath, bool followPlaylists) {
    std::optional<Playlist> playlist = ReadLocal(playlistPath);
    if (!playlist) return std::nullopt;
    fs::path folder = playlistPath.parent_path();
    for (const std::string& uri : NamedUris(*playlist)) {
        std::optional<fs::path> file = LocalFile(folder, uri);
        if (!file) continue;
        std::error_code error;
        if (!fs::is_regular_file(*file, error)) return file->lexically_normal().string();
        if (playlist->master && followPlaylists) {
            if (auto missing = FirstMissingIn(*file, false)) return missing;
        }
    }
    return std::nullopt;
}

// The number after `label` in `line`, or -1.
int NumberAfter(const std::string& line, const std::string& label) {
    std::size_t at = line.find(label);
    if (at == std::string::npos) return -1;
    try {
        return std::stoi(line.substr(at + label.size()));
    } catch (const std::exception&) {
        return -1;
    }
}

// The report of a left-out part in one line of ffmpeg's error output.
std::optional<SegmentFailure> FailureIn(const std::string& line) {
    // What ffmpeg 5.1 prints when it leaves part of a playlist out, and where in each line the
    // segment and playlist numbers stand.
    struct Report {
        const char* text;
        const char* segmentLabel;
        const char* playlistLabel;
    };
    static const Report kReports[] = {
        {"Failed to open segment ", "Failed to open segment ", " of playlist "},
        {"failed too many times, skipping", "Segment ", " of playlist "},
        {"Failed to open an initialization section", nullptr, " in playlist "},
        {"Unable to open key file ", nullptr, nullptr},
        {"Unable to read key file ", nullptr, nullptr},
        {"segments ahead, expired from playlists", nullptr, nullptr},
        // ffmpeg's HTTP reader, when a connection ends inside a body: the rest of that
        // segment is lost, and the demuxer goes on with the next one.
        {"Stream ends prematurely at ", nullptr, nullptr},
    };
    for (const Report& report : kReports) {
        std::size_t at = line.find(report.text);
        if (at == std::string::npos) continue;
        // The message starts after ffmpeg's "[hls @ 0x...] " context.
        std::size_t start = line.rfind("] ", at);
        SegmentFailure failure;
        failure.message = line.substr(start == std::string::npos ? 0 : start + 2);
        if (report.segmentLabel) failure.segment = NumberAfter(line, report.segmentLabel);
        if (report.playlistLabel) failure.playlist = NumberAfter(line, report.playlistLabel);
        return failure;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> FirstMissingFile(const std::string& playlistPath) {
    return FirstMissingIn(playlistPath, true);
}

std::optional<SegmentFailure> FirstSegmentFailure(const std::string& ffmpegOutput) {
    SegmentFailureScanner scanner;
    scanner.Feed(ffmpegOutput);
    return scanner.Finish();
}

void SegmentFailureScanner::Feed(std::string_view piece) {
    if (first_) return;
    lines_.Feed(piece, [this](std::string_view line) {
        if (!first_) first_ = FailureIn(std::string(line));
    });
}

std::optional<SegmentFailure> SegmentFailureScanner::Finish() {
    if (!first_) first_ = FailureIn(lines_.Rest());
    return first_;
}

}  // namespace velmora::playlist
