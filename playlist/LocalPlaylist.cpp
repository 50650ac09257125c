#include "LocalPlaylist.h"

#include <algorithm>
#include <cctype>

namespace velmora::playlist {
namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The tag line `line` ("#NAME:attributes") with the URI attribute set to `uri` and the
// attributes named in `drop` left out.
std::string WithUri(const std::string& line, const std::string& uri,
                    const std::vector<std::string>& drop = {}) {
    std::size_t colon = line.find(':');
    AttributeList kept;
    for (auto& attribute : ReadAttributes(line.substr(colon + 1)).value_or(AttributeList{})) {
        if (std::find(drop.begin(), drop.end(), attribute.name) != drop.end()) continue;
        if (attribute.name == "URI") attribute.value = "\"" + uri + "\"";
        kept.push_back(std::move(attribute));
    }
    return line.substr(0, colon + 1) + WriteAttributes(kept);
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

}  // namespace

std::string WriteLocalMedia(const Playlist& media, const LocalNames& names) {
    std::vector<std::string> lines = media.lines;
    std::vector<bool> dropped(lines.size(), false);
    for (std::size_t i = 0; i < lines.size(); ++i)
        dropped[i] = StartsWith(lines[i], "#EXT-X-BYTERANGE:");
    for (std::size_t i = 0; i < media.segments.size(); ++i)
        lines[media.segments[i].line] = names.segments[i];
    for (std::size_t i = 0; i < media.keys.size(); ++i)
        lines[media.keys[i].line] = WithUri(lines[media.keys[i].line], names.keys[i]);
    for (std::size_t i = 0; i < media.initSections.size(); ++i) {
        int line = media.initSections[i].line;
        lines[line] = WithUri(lines[line], names.initSections[i], {"BYTERANGE"});
    }
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!dropped[i]) kept.push_back(lines[i]);
    }
    return Join(kept);
}

std::string WriteLocalMaster(const Playlist& master, const MasterChoice& choice) {
    const Variant& chosen = master.variants[choice.variant];
    const int audio = choice.audio;
    std::vector<std::string> kept;
    for (int i = 0; i < static_cast<int>(master.lines.size()); ++i) {
        const std::string& line = master.lines[i];
        if (i == chosen.tagLine) {
            kept.push_back(line);
        } else if (i == chosen.line) {
            kept.push_back(choice.variantFile);
        } else if (audio >= 0 && i == master.renditions[audio].line) {
            kept.push_back(master.renditions[audio].uri.empty() ? line
                                                                : WithUri(line, choice.audioFile));
        } else if (StartsWith(line, "#EXT-X-STREAM-INF:") || StartsWith(line, "#EXT-X-MEDIA:")) {
            continue;  // another variant or rendition
        } else if (!line.empty() && line[0] != '#') {
            continue;  // another variant's address
        } else if (StartsWith(line, "#EXT") && line.find(':') != std::string::npos &&
                   FindAttribute(
                       ReadAttributes(line.substr(line.find(':') + 1)).value_or(AttributeList{}),
                       "URI")) {
            continue;  // I-frame playlists, session keys and data, steering manifests
        } else {
            kept.push_back(line);
        }
    }
    return Join(kept);
}

std::string LocalExtension(const std::string& uri, const std::string& fallback) {
    // ffmpeg 5.1's default allowed_segment_extensions.
    static const char* const kAccepted[] = {
        "3gp", "aac", "avi", "ac3",    "eac3", "flac", "mkv",    "m3u8", "m4a", "m4s", "m4v",
        "mpg", "mov", "mp2", "mp3",    "mp4",  "mpeg", "mpegts", "ogg",  "ogv", "oga", "ts",
        "vob", "vtt", "wav", "webvtt", "cmfv", "cmfa", "ec3",    "fmp4", "html"};
    std::string path = uri.substr(0, uri.find_first_of("?#"));
    std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return fallback;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* accepted : kAccepted) {
        if (extension == accepted) return "." + extension;
    }
    return fallback;
}

}  // namespace velmora::playlist
