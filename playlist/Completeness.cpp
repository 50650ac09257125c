/*
 * Reads playlists from disk to answer two questions: which named file is missing, and how long the
 * playlist lasts. Both begin with ReadLocal and turn URIs into paths with LocalFile; a master
 * playlist is followed one level down to the playlists it names.
 */
#include "playlist/Completeness.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "playlist/PlaylistReader.h"

namespace velmora::playlist {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened and a text that is no playlist give the same nullopt, so callers
// cannot tell them apart.
std::optional<Playlist> ReadLocal(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    Result<Playlist> read = ReadPlaylist(text.str());
    if (!read) return std::nullopt;
    return std::move(*read);
}

// The file a local playlist's URI names, as ffmpeg's file protocol opens it; nullopt for an
// address of another protocol.
std::optional<fs::path> LocalFile(const fs::path& folder, const std::string& uri) {
    std::string scheme = SchemeOf(uri);
    // Cuts the five characters of "file:". The path operator "/" lets an absolute right side
    // replace the folder: "file:/a/b.ts" gives "/a/b.ts", while "file:b.ts" stays in the folder.
    if (scheme == "file") return folder / uri.substr(5);
    if (!scheme.empty()) return std::nullopt;
    return folder / uri;
}

// The URIs of a playlist in the order of its lines.
std::vector<std::string> NamedUris(const Playlist& playlist) {
    // The reader keeps keys, sections and segments in separate lists; pairing each URI with its
    // line lets one sort restore the playlist's order. Entries on the same line are ordered by
    // URI.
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
        // With the error code form nothing is thrown: a folder, or a path that cannot be examined,
        // counts as missing too.
        if (!fs::is_regular_file(*file, error)) return file->lexically_normal().string();
        if (playlist->master && followPlaylists) {
            // Passing false ends the descent after one level, so a master that names itself cannot
            // recurse without end.
            if (auto missing = FirstMissingIn(*file, false)) return missing;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> FirstMissingFile(const std::string& playlistPath) {
    return FirstMissingIn(playlistPath, true);
}

std::optional<PlaylistLength> LengthOf(const Playlist& media) {
    if (media.master || !media.endList) return std::nullopt;
    PlaylistLength length;
    double longest = 0;
    // Segments of 6 s, 6 s marked as a gap and 4 s give seconds 10, gapSeconds 6 and gapSegments
    // 1; the longest segment is taken over gaps as well.
    for (const Segment& segment : media.segments) {
        (segment.gap ? length.gapSeconds : length.seconds) += segment.duration;
        length.gapSegments += segment.gap;
        longest = std::max(longest, segment.duration);
    }
    length.targetDuration = media.targetDuration > 0 ? media.targetDuration : longest;
    if (length.seconds <= 0) return std::nullopt;
    return length;
}

std::optional<PlaylistLength> LocalPlaylistLength(const std::string& playlistPath) {
    std::optional<Playlist> playlist = ReadLocal(playlistPath);
    if (playlist && playlist->master) {
        int variant = ChooseVariant(*playlist);
        if (variant < 0) return std::nullopt;
        auto file =
            LocalFile(fs::path(playlistPath).parent_path(), playlist->variants[variant].uri);
        // A variant at a network address has no local file, so its length stays unknown.
        playlist = file ? ReadLocal(*file) : std::nullopt;
    }
    return playlist ? LengthOf(*playlist) : std::nullopt;
}

}  // namespace velmora::playlist
