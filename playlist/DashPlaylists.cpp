#include "playlist/DashPlaylists.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "playlist/PlaylistReader.h"

namespace velmora::playlist {
namespace {

constexpr const char* kKeyMark = "#velmora-dash-";

// An address as it may stand in a playlist line or a quoted attribute: blanks, control
// characters, quotes, backslashes and bytes beyond ASCII percent-encoded.
std::string Safe(const std::string& url) {
    std::string out;
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A name or language as a quoted attribute value: printable ASCII without quotes and
// backslashes.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') out += c;
    }
    return out + "\"";
}

std::string RangeText(const ByteRange& range) {
    return std::to_string(range.length) + "@" + std::to_string(range.offset);
}

// The head of a media playlist. The media sequence is the first segment's number in a timeline
// (the live recorder tells segments apart by it, the last reload of a stream that turned static
// included); a live playlist's target duration is at least twice the manifest's update period,
// so that the recorder, which reloads every half target duration, fetches the manifest no more
// often than it may change.
std::string Head(const DashTrack& track, double longest, const Manifest& manifest) {
    const double target =
        manifest.dynamic ? std::max(longest, 2 * manifest.updateSeconds) : longest;
    std::string head = "#EXTM3U\n" + TargetDurationLine(target) + "\n";
    if (!track.parts.empty() && !track.parts[0].segments.empty() &&
        track.parts[0].segments[0].number > 0)
        head += "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(track.parts[0].segments[0].number) + "\n";
    return manifest.dynamic ? head : head + "#EXT-X-PLAYLIST-TYPE:VOD\n";
}

std::string MediaText(const DashTrack& track, const Manifest& manifest) {
    double longest = 0;
    std::string body;
    for (std::size_t p = 0; p < track.parts.size(); ++p) {
        const DashPart& part = track.parts[p];
        if (p > 0) body += "#EXT-X-DISCONTINUITY\n";
        if (!part.initUrl.empty()) {
            body += "#EXT-X-MAP:URI=\"" + Safe(part.initUrl) + "\"";
            if (part.initRange) body += ",BYTERANGE=\"" + RangeText(*part.initRange) + "\"";
            body += "\n";
        }
        for (const DashSegment& segment : part.segments) {
            const double seconds = std::clamp(segment.seconds, 0.0, kLongestDuration);
            longest = std::max(longest, seconds);
            char extinf[64];
            std::snprintf(extinf, sizeof extinf, "#EXTINF:%.6f,\n", seconds);
            body += extinf;
            if (segment.range) body += "#EXT-X-BYTERANGE:" + RangeText(*segment.range) + "\n";
            body += Safe(segment.url) + "\n";
        }
    }
    return Head(track, longest, manifest) + body + (manifest.dynamic ? "" : "#EXT-X-ENDLIST\n");
}

// The rendition line of an audio or text track.
std::string RenditionLine(const DashTrack& track, const std::string& uri, bool isDefault) {
    const bool audio = track.kind == DashKind::Audio;
    std::string line = std::string("#EXT-X-MEDIA:TYPE=") + (audio ? "AUDIO" : "SUBTITLES") +
                       ",GROUP-ID=" + (audio ? "\"audio\"" : "\"subs\"") +
                       ",NAME=" + Quoted(track.name.empty() ? track.language : track.name);
    if (!track.language.empty()) line += ",LANGUAGE=" + Quoted(track.language);
    return line + ",DEFAULT=" + (isDefault ? "YES" : "NO") + ",URI=\"" + uri + "\"\n";
}

}  // namespace

DashPlaylists WriteDashPlaylists(const Manifest& manifest, const std::string& manifestUrl) {
    DashPlaylists out;
    const std::string base = Safe(manifestUrl.substr(0, manifestUrl.find('#'))) + kKeyMark;
    std::string master = "#EXTM3U\n";
    auto add = [&](const DashTrack& track, const std::string& key) {
        out.media[key] = MediaText(track, manifest);
        return base + key;
    };
    // Audio renditions beside video; without video the audio tracks are the variants.
    const bool video = !manifest.video.empty();
    const auto main = std::find_if(manifest.audio.begin(), manifest.audio.end(),
                                   [](const DashTrack& track) { return track.main; });
    const std::size_t preferred = main == manifest.audio.end() ? 0 : main - manifest.audio.begin();
    for (std::size_t i = 0; video && i < manifest.audio.size(); ++i)
        master += RenditionLine(manifest.audio[i], add(manifest.audio[i], "a" + std::to_string(i)),
                                i == preferred);
    for (std::size_t i = 0; i < manifest.text.size(); ++i)
        master +=
            RenditionLine(manifest.text[i], add(manifest.text[i], "t" + std::to_string(i)), false);
    const std::vector<DashTrack>& variants = video ? manifest.video : manifest.audio;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        const DashTrack& track = variants[i];
        master += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(track.bandwidth);
        if (track.width && track.height)
            master +=
                ",RESOLUTION=" + std::to_string(track.width) + "x" + std::to_string(track.height);
        if (video && !manifest.audio.empty()) master += ",AUDIO=\"audio\"";
        if (!manifest.text.empty()) master += ",SUBTITLES=\"subs\"";
        master += "\n" + add(track, "v" + std::to_string(i)) + "\n";
    }
    out.master = std::move(master);
    return out;
}

std::string DashPlaylistKey(const std::string& url) {
    const std::size_t mark = url.rfind(kKeyMark);
    return mark == std::string::npos ? std::string() : url.substr(mark + std::strlen(kKeyMark));
}

}  // namespace velmora::playlist
