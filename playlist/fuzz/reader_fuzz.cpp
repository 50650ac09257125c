// Feeds arbitrary bytes to the playlist reader as a playlist, to the media checks as a body and
// to the reader of ffmpeg's output. A playlist that reads is copied as the mirror copies it
// (local names for everything it names, the best variant of a master) and the copy is read
// again: it must name the same number of segments, keys and initialization sections, each by
// its local name, and a local master must name exactly the chosen variant. The copy is also read
// as ffmpeg 5.1 reads a playlist: it must split into the reader's lines, and every name ffmpeg
// would open (URI lines, URI= of EXT-X-KEY, EXT-X-MAP and EXT-X-MEDIA) must be a local one. The
// media checks must judge a body alike whatever pieces it comes in. Any difference aborts the
// run.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/SegmentScanner.h"
#include "playlist/Completeness.h"
#include "playlist/LocalPlaylist.h"
#include "playlist/MediaCheck.h"
#include "playlist/PlaylistReader.h"

namespace {

using namespace velmora::playlist;
using velmora::Result;

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

// av_isspace
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The lines of `text` as ffmpeg's ff_get_chomp_line gives them: ended by LF, CR, CR LF or NUL,
// at most 4095 bytes of each kept, trailing white space removed.
std::vector<std::string> FFmpegLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < text.size()) {
        std::string line;
        char c;
        do {
            c = i < text.size() ? text[i++] : '\0';
            if (c && line.size() < 4095) line += c;
        } while (c != '\n' && c != '\r' && c);
        if (c == '\r' && i < text.size() && text[i] == '\n') ++i;
        while (!line.empty() && IsSpace(line.back())) line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The values of URI= in an attribute list as ffmpeg's ff_parse_key_value reads them.
std::vector<std::string> FFmpegUris(std::string_view text) {
    std::vector<std::string> uris;
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && (IsSpace(text[i]) || text[i] == ',')) ++i;
        std::size_t equals = text.find('=', i);
        if (i == text.size() || equals == std::string_view::npos) return uris;
        const bool uri = text.substr(i, equals + 1 - i) == "URI=";
        std::string value;
        i = equals + 1;
        if (i < text.size() && text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"';) {
                if (text[i] != '\\') {
                    value += text[i++];
                } else if (i + 1 < text.size()) {
                    value += text[i + 1];
                    i += 2;
                } else {
                    break;
                }
            }
            if (i < text.size() && text[i] == '"') ++i;
        } else {
            while (i < text.size() && !IsSpace(text[i]) && text[i] != ',') value += text[i++];
        }
        if (uri) uris.push_back(value);
    }
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Every name ffmpeg's hls demuxer would open from the local playlist `text`.
std::vector<std::string> FFmpegNames(std::string_view text) {
    std::vector<std::string> names;
    bool segment = false, variant = false;
    for (const std::string& line : FFmpegLines(text)) {
        std::string_view view = line;
        if (StartsWith(view, "#EXT-X-STREAM-INF:")) {
            variant = true;
        } else if (StartsWith(view, "#EXT-X-KEY:") || StartsWith(view, "#EXT-X-MAP:") ||
                   StartsWith(view, "#EXT-X-MEDIA:")) {
            for (auto& uri : FFmpegUris(view.substr(view.find(':') + 1))) names.push_back(uri);
        } else if (StartsWith(view, "#EXTINF:")) {
            segment = true;
        } else if (!line.empty() && line[0] != '#') {
            if (segment || variant) names.push_back(line);
            segment = variant = false;
        }
    }
    return names;
}

// The local copy `text` reads again, ffmpeg splits it into the same lines, and it names no file
// but `names`.
Playlist CheckCopy(const std::string& text, const std::set<std::string>& names) {
    Result<Playlist> copy = ReadPlaylist(text);
    Require(copy.Ok(), "the local copy reads");
    std::vector<std::string> lines = FFmpegLines(text);
    Require(lines.size() == copy->lines.size(), "ffmpeg reads as many lines");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string kept = copy->lines[i].substr(0, 4095);  // ffmpeg cuts a longer line there
        while (!kept.empty() && IsSpace(kept.back())) kept.pop_back();
        Require(lines[i] == kept, "ffmpeg reads the same lines");
    }
    for (const auto& name : FFmpegNames(text))
        Require(names.count(name) == 1, "ffmpeg opens only local names");
    return std::move(*copy);
}

// The verdict of a media check on `body`, whole and in two pieces cut at `cut`, is the same.
void CheckBody(std::string_view body, std::size_t cut) {
    cut = body.empty() ? 0 : cut % body.size();
    for (MediaKind kind :
         {MediaKind::Segment, MediaKind::Boxes, MediaKind::Encrypted, MediaKind::Key}) {
        MediaCheck whole(kind), pieces(kind);
        Result<void> one = whole.Take(body);
        if (one) one = whole.End();
        Result<void> two = pieces.Take(body.substr(0, cut));
        if (two) two = pieces.Take(body.substr(cut));
        if (two) two = pieces.End();
        Require(one.Error() == two.Error(), "a body is judged alike in any pieces");
    }
}

void CheckMedia(const Playlist& media) {
    LocalNames names;
    for (std::size_t i = 0; i < media.segments.size(); ++i)
        names.segments.push_back("s" + std::to_string(i) + ".ts");
    for (std::size_t i = 0; i < media.keys.size(); ++i)
        names.keys.push_back("k" + std::to_string(i) + ".key");
    for (std::size_t i = 0; i < media.initSections.size(); ++i)
        names.initSections.push_back("i" + std::to_string(i) + ".mp4");
    std::set<std::string> all(names.segments.begin(), names.segments.end());
    all.insert(names.keys.begin(), names.keys.end());
    all.insert(names.initSections.begin(), names.initSections.end());
    const Playlist local = CheckCopy(WriteLocalMedia(media, names), all);
    std::vector<std::size_t> kept;  // the segments the copy names: all but the gaps
    for (std::size_t i = 0; i < media.segments.size(); ++i) {
        if (!media.segments[i].gap) kept.push_back(i);
    }
    Require(local.segments.size() == kept.size(), "same segments but the gaps");
    Require(local.keys.size() == media.keys.size(), "same keys");
    Require(local.initSections.size() == media.initSections.size(), "same sections");
    Require(local.endList == media.endList, "same end");
    for (std::size_t i = 0; i < local.segments.size(); ++i) {
        const Segment& remote = media.segments[kept[i]];
        Require(local.segments[i].uri == names.segments[kept[i]], "segment named locally");
        Require(!local.segments[i].range, "no range left");
        Require(!local.segments[i].gap, "no gap left");
        Require(local.segments[i].key == remote.key, "same key");
        Require(local.segments[i].initSection == remote.initSection, "same section");
    }
    for (std::size_t i = 0; i < local.keys.size(); ++i)
        Require(local.keys[i].uri == names.keys[i], "key named locally");
    for (std::size_t i = 0; i < local.initSections.size(); ++i) {
        Require(local.initSections[i].uri == names.initSections[i], "section named locally");
        Require(!local.initSections[i].range, "no section range left");
    }
}

void CheckMaster(const Playlist& master) {
    int variant = ChooseVariant(master);
    Require(variant >= 0, "a master has a variant");
    int audio = ChooseAudio(master, master.variants[variant].audioGroup);
    MasterChoice choice{variant, "video.m3u8", {}, {}};
    if (audio >= 0) choice = {variant, "video.m3u8", {audio}, {"a.m3u8"}};
    const Playlist copy = CheckCopy(WriteLocalMaster(master, choice), {"video.m3u8", "a.m3u8"});
    Require(copy.variants.size() == 1, "one variant");
    Require(copy.variants[0].uri == "video.m3u8", "the variant named locally");
    Require(copy.renditions.size() == (audio >= 0 ? 1u : 0u), "at most the audio");
}

void CheckUris(const Playlist& playlist) {
    const std::string base = "https://cdn.example/a/b/index.m3u8?sig=1";
    auto check = [&](const std::string& uri) {
        std::string resolved = ResolveUri(base, uri);
        std::string scheme = SchemeOf(uri);
        Require(SchemeOf(resolved) == (scheme.empty() ? "https" : scheme), "scheme kept");
        LocalExtension(uri, ".ts");
    };
    for (const auto& segment : playlist.segments) check(segment.uri);
    for (const auto& key : playlist.keys) check(key.uri);
    for (const auto& variant : playlist.variants) check(variant.uri);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    velmora::FirstSegmentFailure(text);
    CheckBody(text, size > 0 ? data[0] : 0);
    if (auto list = ReadAttributes(text)) {
        auto again = ReadAttributes(WriteAttributes(*list));
        Require(again && again->size() == list->size(), "attributes written back read alike");
    }
    Result<Playlist> read = ReadPlaylist(text);
    if (!read) return 0;
    CheckUris(*read);
    if (read->master) {
        CheckMaster(*read);
    } else {
        CheckMedia(*read);
    }
    return 0;
}
