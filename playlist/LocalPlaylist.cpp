#include "playlist/LocalPlaylist.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

namespace velmora::playlist {
namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Whether ffmpeg's attribute reader takes `attribute` as this reader does, once written back as
// NAME=value: a name of capitals, digits and '-', and a value quoted without a backslash
// (ffmpeg's escape) or unquoted without blanks and quotes (ffmpeg ends such a value at a blank,
// so "IV=0x1 URI=/etc/shadow" would be two attributes to it).
bool ReadAlike(const Attribute& attribute) {
    const std::string& name = attribute.name;
    const std::string& value = attribute.value;
    if (name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") != std::string::npos)
        return false;
    if (value.size() >= 2 && value.front() == '"') return value.find('\\') == std::string::npos;
    return value.find_first_of(" \t\"\\") == std::string::npos;
}

// The tag line `line` ("#NAME:attributes") written again: URI first, set to `uri` (none when
// `uri` is empty), then the attributes ffmpeg reads alike, each name once (the reader takes the
// first, ffmpeg the last), but those named in `drop`. The URI comes first so that ffmpeg, which
// reads at most 4095 bytes of a line, always has all of it.
std::string Rewritten(const std::string& line, const std::string& uri,
                      std::vector<std::string> drop = {}) {
    std::size_t colon = line.find(':');
    AttributeList kept;
    if (!uri.empty()) kept.push_back({"URI", "\"" + uri + "\""});
    drop.push_back("URI");
    for (auto& attribute : ReadAttributes(line.substr(colon + 1)).value_or(AttributeList{})) {
        if (!ReadAlike(attribute) ||
            std::find(drop.begin(), drop.end(), attribute.name) != drop.end())
            continue;
        drop.push_back(attribute.name);
        kept.push_back(std::move(attribute));
    }
    return line.substr(0, colon + 1) + WriteAttributes(kept);
}

// A line the copy takes over unchanged unless it could name a file: URI lines (the mirror
// writes those it fetched itself) and tags carrying "URI=" (ffmpeg reads URIs of EXT-X-KEY,
// EXT-X-MAP and EXT-X-MEDIA, in a media playlist too) are left out, EXTINF apart, whose title
// ffmpeg does not read. An EXT-X-KEY the mirror does not rewrite stays as METHOD=NONE alone (in
// a media playlist the reader records a key for every other method); EXT-X-BYTERANGE goes, since
// each range is now a file of its own, and EXT-X-GAP, since the gaps leave the copy.
std::optional<std::string> Kept(const std::string& line) {
    if (StartsWith(line, "#EXT-X-KEY:")) return std::string("#EXT-X-KEY:METHOD=NONE");
    if (StartsWith(line, "#EXT-X-BYTERANGE:") || line == "#EXT-X-GAP") return std::nullopt;
    if (!line.empty() && line[0] != '#') return std::nullopt;
    if (!StartsWith(line, "#EXTINF:") && line.find("URI=") != std::string::npos)
        return std::nullopt;
    return line;
}

}  // namespace

std::string WriteLocalMedia(const Playlist& media, const LocalNames& names) {
    // By line: the lines the mirror writes itself (a pointer each, so that a playlist of a
    // million segments is copied without a million copies of their names), and those it drops.
    std::vector<const std::string*> own(media.lines.size(), nullptr);
    std::vector<bool> dropped(media.lines.size());
    for (std::size_t i = 0; i < media.segments.size(); ++i) {
        const Segment& segment = media.segments[i];
        if (!segment.gap) {
            own[segment.line] = &names.segments[i];
            continue;
        }
        // A gap leaves the copy with its EXTINF: what follows keeps its time.
        for (int line = i > 0 ? media.segments[i - 1].line + 1 : 0; line <= segment.line; ++line) {
            dropped[line] = line == segment.line || StartsWith(media.lines[line], "#EXTINF:");
        }
    }
    std::vector<std::string> tags;  // the key and map lines written again
    tags.reserve(media.keys.size() + media.initSections.size());
    for (std::size_t i = 0; i < media.keys.size(); ++i) {
        const int line = media.keys[i].line;
        own[line] = &tags.emplace_back(Rewritten(media.lines[line], names.keys[i]));
    }
    for (std::size_t i = 0; i < media.initSections.size(); ++i) {
        const int line = media.initSections[i].line;
        own[line] =
            &tags.emplace_back(Rewritten(media.lines[line], names.initSections[i], {"BYTERANGE"}));
    }
    std::string text;
    for (std::size_t i = 0; i < media.lines.size(); ++i) {
        std::optional<std::string> line = own[i] ? std::optional(*own[i]) : Kept(media.lines[i]);
        if (StartsWith(media.lines[i], "#EXT-X-TARGETDURATION:"))
            line = TargetDurationLine(media.targetDuration);
        if (line && !dropped[i]) text += *line + "\n";
    }
    return text;
}

std::string WriteLocalMaster(const Playlist& master, const MasterChoice& choice) {
    std::string text;
    for (const std::string& line : master.lines) {
        if (StartsWith(line, "#EXT-X-STREAM-INF:") || StartsWith(line, "#EXT-X-MEDIA:")) continue;
        if (std::optional<std::string> kept = Kept(line)) text += *kept + "\n";
    }
    for (std::size_t i = 0; i < choice.audio.size(); ++i) {
        const Rendition& audio = master.renditions[choice.audio[i]];
        text += Rewritten(master.lines[audio.line], choice.audioFiles[i]) + "\n";
    }
    const Variant& chosen = master.variants[choice.variant];
    return text + Rewritten(master.lines[chosen.tagLine], "") + "\n" + choice.variantFile + "\n";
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
