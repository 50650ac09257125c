#pragma once
// Reading HLS playlists (media and master) and resolving the addresses they name. Pure
// functions on text; nothing here touches the network or the disk.
//
// The reader follows what ffmpeg's hls demuxer does with the same text wherever the two could
// differ (which URI line is a segment, where a byte range without offset starts), so that a
// local copy built from it is read by ffmpeg as the original would have been.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ByteRange.h"
#include "core/Result.h"

namespace velmora::playlist {

// One NAME=value pair of a tag's attribute list; `value` as written, quotes included.
struct Attribute {
    std::string name;
    std::string value;
};
using AttributeList = std::vector<Attribute>;

// Splits "NAME=value,NAME="quoted, with commas",..." into its pairs. Returns nullopt when the
// list is malformed (a pair without "=", an empty name, an unterminated quoted string).
std::optional<AttributeList> ReadAttributes(std::string_view text);
// The value of `name`, quotes removed; nullopt when the list has no such attribute.
std::optional<std::string> FindAttribute(const AttributeList& list, std::string_view name);
// The list written back as text, each value as it was read.
std::string WriteAttributes(const AttributeList& list);

// An EXT-X-KEY line whose METHOD is not NONE.
struct Key {
    std::string method;
    std::string uri;  // as written
    int line = 0;     // index into Playlist::lines
};

// An EXT-X-MAP line: the initialization section of the segments after it.
struct InitSection {
    std::string uri;
    std::optional<ByteRange> range;
    int key = -1;  // index into Playlist::keys of the key it is encrypted with; -1: none
    int line = 0;
};

// The longest duration (EXTINF, EXT-X-TARGETDURATION) read, in seconds: a day. A longer one is
// read as this: no stream has such segments, and ffmpeg refuses a target duration beyond
// about 9.2 * 10^12 s (its microseconds overflow).
inline constexpr double kLongestDuration = 86400;

struct Segment {
    std::string uri;
    std::optional<ByteRange> range;  // from EXT-X-BYTERANGE, offset worked out
    int key = -1;                    // index into Playlist::keys; -1: not encrypted
    int initSection = -1;            // index into Playlist::initSections; -1: none
    double duration = 0;             // seconds, from EXTINF; 0 when it cannot be read
    int line = 0;                    // the URI line
    bool gap = false;                // EXT-X-GAP: the stream declares it absent; not fetched
};

// A variant of a master playlist (EXT-X-STREAM-INF and the URI line after it).
struct Variant {
    std::string uri;
    std::uint64_t bandwidth = 0;
    std::uint64_t width = 0, height = 0;  // RESOLUTION; 0 when absent
    std::string audioGroup;               // AUDIO; empty when absent
    std::string subtitleGroup;            // SUBTITLES; empty when absent
    int tagLine = 0;                      // the EXT-X-STREAM-INF line
    int line = 0;                         // the URI line
};

// An EXT-X-MEDIA line.
struct Rendition {
    std::string type;  // AUDIO, VIDEO, SUBTITLES, CLOSED-CAPTIONS
    std::string groupId;
    std::string uri;  // empty when the rendition is carried inside the variant
    bool isDefault = false;
    int line = 0;
    std::string language{};  // LANGUAGE as written ("en"); empty when absent
    std::string name{};      // NAME
};

struct Playlist {
    // Every line of the text, split at LF, CR LF and a lone CR as ffmpeg splits them, trailing
    // white space and a leading BOM removed.
    std::vector<std::string> lines;
    bool master = false;  // has EXT-X-STREAM-INF lines
    // Media playlist
    std::vector<Segment> segments;
    std::vector<Key> keys;
    std::vector<InitSection> initSections;
    bool endList = false;       // EXT-X-ENDLIST: the playlist is complete (not live)
    double targetDuration = 0;  // EXT-X-TARGETDURATION in seconds; 0 when absent
    // Master playlist
    std::vector<Variant> variants;
    std::vector<Rendition> renditions;
};

// Reads a playlist; fails on malformed text (a control character other than TAB inside a line,
// no #EXTM3U first line, a tag that cannot be read, both variants and segments), saying what is
// wrong.
Result<Playlist> ReadPlaylist(std::string_view text);
// Whether `text` holds a control character inside a line: below 0x20 but TAB, CR and LF, or
// DEL. No playlist needs one, and ffmpeg may read it as a line end (NUL), so ReadPlaylist
// refuses such a text.
bool HoldsControlCharacter(std::string_view text);

// The variant with the highest BANDWIDTH; ties go to the larger RESOLUTION, then to the
// earlier one. -1 when there is none.
int ChooseVariant(const Playlist& master);
// The rendition of the AUDIO group `group` to play with a variant: the one marked DEFAULT=YES,
// else the first one of the group. -1 when the group has none or `group` is empty.
int ChooseAudio(const Playlist& master, const std::string& group);

// `reference` resolved against the absolute address `base` (RFC 3986, section 5.2): query
// strings and fragments of the reference are kept, dot segments removed.
std::string ResolveUri(const std::string& base, const std::string& reference);
// "#EXT-X-TARGETDURATION:N", N the whole seconds of `seconds` rounded up (0 to a day), the
// line every local playlist writes: ffmpeg reads it with strtoll.
std::string TargetDurationLine(double seconds);

// The scheme of an absolute address, lower-cased; empty when `uri` has none.
std::string SchemeOf(const std::string& uri);

}  // namespace velmora::playlist
