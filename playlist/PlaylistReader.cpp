/*
 * Turns the text of an HLS playlist into a Playlist, and holds the attribute and address helpers
 * that go with it. ReadPlaylist cuts the text into lines, and Reader then walks them once: a tag
 * leaves state behind, and the next URI line turns that state into a variant or a segment.
 * Segments point to their key and initialization section by index, -1 meaning none. Variants, keys
 * and the like also keep the index of their line. The choosing functions work on the finished
 * Playlist, while ResolveUri needs only two addresses.
 */
#include "playlist/PlaylistReader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <tuple>

#include "core/Result.h"

namespace velmora::playlist {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
    // substr stops at the end of the text, so a text shorter than the prefix compares unequal
    // instead of being read past.
    return text.substr(0, prefix.size()) == prefix;
}

std::string_view TrimRight(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::string_view TrimLeft(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A decimal number of at most 19 digits (no sign, nothing else).
std::optional<std::uint64_t> ReadNumber(std::string_view text) {
    // The longest text let through, nineteen nines, is below 2^64 (about 1.8e19), so the sum below
    // cannot overflow.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// The decimal number at the start of `text` ("2.000,title" gives 2), as ffmpeg's atof reads
// EXTINF; 0 when there is none or it is negative, at most kLongestDuration.
double ReadSeconds(std::string_view text) {
    text = TrimLeft(text);
    double seconds = 0;
    // Without a number at the start from_chars leaves `seconds` at 0, so the error code need not
    // be looked at. It ignores the locale and stops at the first character that is no part of the
    // number, such as the comma before a title.
    std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (!(seconds >= 0)) return 0;  // NaN too
    // from_chars also reads "inf", which this brings down to the cap.
    return std::min(seconds, kLongestDuration);
}

// "length[@offset]"
struct RangeText {
    std::uint64_t length = 0;
    std::optional<std::uint64_t> offset;
};
std::optional<RangeText> ReadRange(std::string_view text) {
    RangeText range;
    std::size_t at = text.find('@');
    // Without an '@' the position is npos and substr takes the whole text. "1000@200" gives length
    // 1000 and offset 200; "1000@" fails below, as ReadNumber refuses an empty text.
    auto length = ReadNumber(text.substr(0, at));
    if (!length) return std::nullopt;
    range.length = *length;
    if (at != std::string_view::npos) {
        range.offset = ReadNumber(text.substr(at + 1));
        if (!range.offset) return std::nullopt;
    }
    return range;
}

// "WIDTHxHEIGHT"; zeros when it cannot be read.
std::pair<std::uint64_t, std::uint64_t> ReadResolution(std::string_view text) {
    std::size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos) return {0, 0};
    auto width = ReadNumber(text.substr(0, x));
    auto height = ReadNumber(text.substr(x + 1));
    if (!width || !height) return {0, 0};
    return {*width, *height};
}

// The parts of an address as RFC 3986, appendix B, splits them.
struct UriParts {
    std::optional<std::string> scheme, authority, query, fragment;
    std::string path;
};

bool IsSchemeText(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

UriParts SplitUri(std::string_view uri) {
    UriParts parts;
    std::size_t end = uri.find_first_of(":/?#");
    // A colon starts the rest only when it comes before any '/', '?' or '#' and follows a valid
    // scheme: in "a/b:c" the slash is found first, so all of it is path.
    if (end != std::string_view::npos && uri[end] == ':' && IsSchemeText(uri.substr(0, end))) {
        parts.scheme = std::string(uri.substr(0, end));
        uri.remove_prefix(end + 1);
    }
    if (StartsWith(uri, "//")) {
        uri.remove_prefix(2);
        end = uri.find_first_of("/?#");
        parts.authority = std::string(uri.substr(0, end));
        uri.remove_prefix(end == std::string_view::npos ? uri.size() : end);
    }
    end = uri.find_first_of("?#");
    parts.path = std::string(uri.substr(0, end));
    uri.remove_prefix(end == std::string_view::npos ? uri.size() : end);
    if (StartsWith(uri, "?")) {
        end = uri.find('#');
        // The count leaves out the '?' itself: in "?a=b#c" the '#' is at 4, so three characters
        // from 1 on give "a=b".
        parts.query = std::string(uri.substr(1, end == std::string_view::npos ? end : end - 1));
        uri.remove_prefix(end == std::string_view::npos ? uri.size() : end);
    }
    if (StartsWith(uri, "#")) parts.fragment = std::string(uri.substr(1));
    return parts;
}

// RFC 3986, section 5.2.4.
std::string RemoveDotSegments(std::string input) {
    // Moves the path piece by piece from input to output. For "/a/b/../c" the output grows to
    // "/a/b", the "/../" cuts it back to "/a", and "/c" is added, giving "/a/c".
    std::string output;
    while (!input.empty()) {
        if (StartsWith(input, "../")) {
            input.erase(0, 3);
        } else if (StartsWith(input, "./")) {
            input.erase(0, 2);
        } else if (StartsWith(input, "/./")) {
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (StartsWith(input, "/../") || input == "/..") {
            // A path that ends in "/.." keeps a closing slash, so "/a/b/.." becomes "/a/". With
            // the output already empty there is nothing to cut, and a ".." above the root is
            // dropped.
            input = input.size() == 3 ? "/" : input.substr(3);
            std::size_t cut = output.rfind('/');
            output.erase(cut == std::string::npos ? 0 : cut);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            // The search starts at 1 so that a leading slash travels with its piece; at least one
            // character moves each time, which ends the loop.
            std::size_t next = input.find('/', 1);
            output += input.substr(0, next);
            input.erase(0, next == std::string::npos ? input.size() : next);
        }
    }
    return output;
}

std::string JoinUri(const UriParts& parts) {
    std::string uri;
    // Whether a part is present decides its delimiter, not whether it is empty: an address ending
    // in a bare "?" is written back with it.
    if (parts.scheme) uri += *parts.scheme + ":";
    if (parts.authority) uri += "//" + *parts.authority;
    uri += parts.path;
    if (parts.query) uri += "?" + *parts.query;
    if (parts.fragment) uri += "#" + *parts.fragment;
    return uri;
}

Failure AtLine(int line, const std::string& why) {
    // `line` is an index into Playlist::lines; the message counts from 1.
    return Failure{"line " + std::to_string(line + 1) + ": " + why};
}

Result<AttributeList> AttributesAt(int line, std::string_view text) {
    if (auto list = ReadAttributes(text)) return std::move(*list);
    return AtLine(line, "malformed attribute list");
}

// Reads the lines of a playlist into it, one after the other; its state is what earlier lines
// say about later ones.
class Reader {
public:
    explicit Reader(Playlist& out) : out_(out) {}
    Result<void> Read();

private:
    Result<void> ReadLine(int i);
    Result<void> ReadKey(int i, std::string_view value);
    Result<void> ReadMap(int i, std::string_view value);
    Result<void> ReadByteRange(int i, std::string_view value);
    Result<void> ReadStreamInf(int i, std::string_view value);
    Result<void> ReadMedia(int i, std::string_view value);
    void ReadUri(int i, std::string_view line);

    Playlist& out_;
    // Index in out_.keys of the key in force, -1 for none. It applies to later segments and
    // initialization sections until another EXT-X-KEY.
    int key_ = -1;
    // Index in out_.initSections, -1 before the first EXT-X-MAP. Like key_, it outlives the URI
    // line.
    int initSection_ = -1;
    bool segmentNext_ = false;  // an EXTINF came, so the next URI line is a segment
    bool gapNext_ = false;      // an EXT-X-GAP came for the next segment
    double duration_ = 0;       // of that EXTINF
    bool ranged_ = false;       // an EXT-X-BYTERANGE came for the next segment
    std::uint64_t rangeLength_ = 0;
    std::uint64_t nextOffset_ = 0;  // where a range without offset starts
    // Set by EXT-X-STREAM-INF and held until the URI line that completes it.
    std::optional<Variant> variant_;
};

Result<void> Reader::Read() {
    // The lines have lost their trailing blanks by now, so an exact comparison is enough. The loop
    // below starts at 1 because this line is dealt with here.
    if (out_.lines.empty() || out_.lines[0] != "#EXTM3U")
        return AtLine(0, "a playlist begins with #EXTM3U");
    for (int i = 1; i < static_cast<int>(out_.lines.size()); ++i) {
        if (Result<void> read = ReadLine(i); !read) return read;
    }
    // Only variants make a master; a playlist with EXT-X-MEDIA tags alone is not taken for one.
    out_.master = !out_.variants.empty();
    if (out_.master && !out_.segments.empty())
        return AtLine(0, "the playlist has both variants and segments");
    return {};
}

Result<void> Reader::ReadLine(int i) {
    std::string_view line = out_.lines[i];
    std::string_view value;
    // Matches a tag by its prefix, colon included, and leaves what follows in `value` for the
    // branch taken.
    auto tag = [&](std::string_view name) {
        if (!StartsWith(line, name)) return false;
        value = line.substr(name.size());
        return true;
    };
    if (tag("#EXT-X-KEY:")) return ReadKey(i, value);
    if (tag("#EXT-X-MAP:")) return ReadMap(i, value);
    if (tag("#EXT-X-BYTERANGE:")) return ReadByteRange(i, value);
    if (tag("#EXT-X-STREAM-INF:")) return ReadStreamInf(i, value);
    if (tag("#EXT-X-MEDIA:")) return ReadMedia(i, value);
    if (tag("#EXTINF:")) {
        segmentNext_ = true;
        duration_ = ReadSeconds(value);
    } else if (tag("#EXT-X-TARGETDURATION:")) {
        out_.targetDuration = ReadSeconds(value);
    } else if (line == "#EXT-X-ENDLIST") {
        out_.endList = true;
    } else if (line == "#EXT-X-GAP") {
        gapNext_ = true;
    } else if (!line.empty() && line[0] != '#') {
        ReadUri(i, line);
    }
    return {};
}

Result<void> Reader::ReadKey(int i, std::string_view value) {
    Result<AttributeList> list = AttributesAt(i, value);
    if (!list) return list.Fail();
    auto method = FindAttribute(*list, "METHOD");
    auto uri = FindAttribute(*list, "URI");
    if (!method) return AtLine(i, "EXT-X-KEY without METHOD");
    // An enumerated string, as every method is: the local copy writes it back as it was.
    if (method->empty() ||
        method->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                  "abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos)
        return AtLine(i, "malformed METHOD");
    if (*method == "NONE") {
        // Segments from here on are unencrypted; keys already listed stay, since earlier segments
        // point to them.
        key_ = -1;
        return {};
    }
    if (!uri || uri->empty()) return AtLine(i, "EXT-X-KEY without URI");
    // The index the push below will give the key. Repeated tags are not merged: each one gets an
    // entry with its own line.
    key_ = static_cast<int>(out_.keys.size());
    out_.keys.push_back({*method, *uri, i});
    return {};
}

Result<void> Reader::ReadMap(int i, std::string_view value) {
    Result<AttributeList> list = AttributesAt(i, value);
    if (!list) return list.Fail();
    auto uri = FindAttribute(*list, "URI");
    if (!uri || uri->empty()) return AtLine(i, "EXT-X-MAP without URI");
    // The section takes the key in force at its own line; an EXT-X-KEY further down does not
    // change it.
    InitSection section{*uri, std::nullopt, key_, i};
    if (auto byteRange = FindAttribute(*list, "BYTERANGE")) {
        auto range = ReadRange(*byteRange);
        if (!range) return AtLine(i, "malformed BYTERANGE");
        // A range without an offset starts at the first byte here, unlike EXT-X-BYTERANGE, which
        // carries on from the range before.
        section.range = ByteRange{range->length, range->offset.value_or(0)};
    }
    initSection_ = static_cast<int>(out_.initSections.size());
    out_.initSections.push_back(std::move(section));
    return {};
}

Result<void> Reader::ReadByteRange(int i, std::string_view value) {
    auto range = ReadRange(value);
    if (!range) return AtLine(i, "malformed EXT-X-BYTERANGE");
    ranged_ = true;
    rangeLength_ = range->length;
    // Without an offset nextOffset_ keeps its value, the end of the previous segment's range.
    if (range->offset) nextOffset_ = *range->offset;
    return {};
}

Result<void> Reader::ReadStreamInf(int i, std::string_view value) {
    Result<AttributeList> list = AttributesAt(i, value);
    if (!list) return list.Fail();
    // Starts afresh, so a variant whose URI line never came is replaced and leaves nothing behind.
    variant_ = Variant{};
    variant_->tagLine = i;
    // A missing or unreadable BANDWIDTH counts as 0, which ranks the variant last in ChooseVariant
    // instead of failing the playlist.
    variant_->bandwidth = ReadNumber(FindAttribute(*list, "BANDWIDTH").value_or("")).value_or(0);
    std::tie(variant_->width, variant_->height) =
        ReadResolution(FindAttribute(*list, "RESOLUTION").value_or(""));
    variant_->audioGroup = FindAttribute(*list, "AUDIO").value_or("");
    variant_->subtitleGroup = FindAttribute(*list, "SUBTITLES").value_or("");
    return {};
}

Result<void> Reader::ReadMedia(int i, std::string_view value) {
    Result<AttributeList> list = AttributesAt(i, value);
    if (!list) return list.Fail();
    // Missing attributes become empty strings, not errors. The values stand in the order of
    // Rendition's fields, so a change there must be followed here.
    out_.renditions.push_back(
        {FindAttribute(*list, "TYPE").value_or(""), FindAttribute(*list, "GROUP-ID").value_or(""),
         FindAttribute(*list, "URI").value_or(""),
         FindAttribute(*list, "DEFAULT").value_or("") == "YES", i,
         FindAttribute(*list, "LANGUAGE").value_or(""), FindAttribute(*list, "NAME").value_or("")});
    return {};
}

void Reader::ReadUri(int i, std::string_view line) {
    std::string uri(TrimLeft(line));
    // A waiting variant goes before a waiting EXTINF: with both pending the line becomes a variant
    // and the EXTINF is dropped by the resets below.
    if (variant_) {
        variant_->uri = uri;
        variant_->line = i;
        out_.variants.push_back(*variant_);
        variant_.reset();
    } else if (segmentNext_) {
        Segment segment{uri, std::nullopt, key_, initSection_, duration_, i, gapNext_};
        if (ranged_) {
            segment.range = ByteRange{rangeLength_, nextOffset_};
            // Moves on to the end of this range: after "1000@0" a plain "500" covers bytes 1000 to
            // 1499, and the next one would start at 1500.
            nextOffset_ += rangeLength_;
        } else {
            // A segment taken whole breaks the chain, so a later range without an offset starts at
            // 0.
            nextOffset_ = 0;
        }
        out_.segments.push_back(std::move(segment));
    }
    // Like ffmpeg, a URI line after neither EXTINF nor EXT-X-STREAM-INF is ignored.
    segmentNext_ = false;
    // Reset after an ignored URI too, so a range or gap tag reaches the very next URI line and no
    // further. key_ and initSection_ are left alone on purpose: they hold until replaced.
    ranged_ = false;
    gapNext_ = false;
}

}  // namespace

// Splits "NAME=value,NAME=value" and keeps the quotes on the values, so that WriteAttributes can
// put them back as they were. An empty text gives an empty list; nullopt means the text is
// malformed.
std::optional<AttributeList> ReadAttributes(std::string_view text) {
    AttributeList list;
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && (text[i] == ',' || text[i] == ' ' || text[i] == '\t')) ++i;
        // The one way out with a list: every attribute has been read and only separators, if
        // anything, were left.
        if (i == text.size()) return list;
        std::size_t equals = text.find('=', i);
        if (equals == std::string_view::npos) return std::nullopt;
        Attribute attribute{std::string(TrimRight(text.substr(i, equals - i))), ""};
        if (attribute.name.empty()) return std::nullopt;
        i = equals + 1;
        std::size_t end = text.find(',', i);
        if (i < text.size() && text[i] == '"') {
            std::size_t close = text.find('"', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            // A comma inside the quotes does not end the value: URI="a,b" runs to the closing
            // quote. After that quote only a comma or the end of the text may come.
            end = close + 1;
            if (end < text.size() && text[end] != ',') return std::nullopt;
        }
        if (end == std::string_view::npos) end = text.size();
        attribute.value = std::string(TrimRight(text.substr(i, end - i)));
        list.push_back(std::move(attribute));
        // Leaves `i` on the comma, which the loop at the top skips.
        i = end;
    }
}

// The first attribute of that name wins, and names are compared with their case. A quoted empty
// value gives an empty string and a missing attribute nullopt, so callers that need a value test
// for both.
std::optional<std::string> FindAttribute(const AttributeList& list, std::string_view name) {
    for (const auto& attribute : list) {
        if (attribute.name != name) continue;
        const std::string& value = attribute.value;
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            return value.substr(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

// Adds no quotes of its own: a caller that replaces a quoted value must supply the quotes with it.
std::string WriteAttributes(const AttributeList& list) {
    std::string text;
    for (const auto& attribute : list) {
        if (!text.empty()) text += ',';
        text += attribute.name + "=" + attribute.value;
    }
    return text;
}

Result<Playlist> ReadPlaylist(std::string_view text) {
    Playlist playlist;
    // A UTF-8 byte order mark would otherwise keep the first line from equalling #EXTM3U.
    if (StartsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty()) {
        // ffmpeg ends a line at LF, CR LF or a lone CR: a line end the reader did not see would
        // let ffmpeg read a line the mirror never looked at.
        std::size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        if (HoldsControlCharacter(line)) {
            return Failure{"the playlist holds a control character on line " +
                           std::to_string(playlist.lines.size() + 1)};
        }
        // Blank lines are stored too, so an index into `lines` stays true to the line number in
        // the text.
        playlist.lines.emplace_back(TrimRight(line));
        std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        // CR LF is one line end; counted as two, it would add an empty line after each real one
        // and throw off the line numbers.
        if (end != std::string_view::npos && text.compare(end, 2, "\r\n") == 0) ++next;
        text.remove_prefix(next);
    }
    // Reader fills `playlist` in place through a reference; on failure the half-filled one is
    // discarded and only the reason is returned.
    if (Result<void> read = Reader(playlist).Read(); !read) return read.Fail();
    return playlist;
}

bool HoldsControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        // The cast to unsigned keeps bytes from 0x80 up, as in UTF-8 text, from looking negative
        // and so below 0x20 where char is signed.
        return (byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') || byte == 0x7F;
    });
}

// Takes the highest bandwidth and, between equals, the larger picture: at the same bandwidth
// 1920x1080 (2073600 pixels) beats 1280x720 (921600). When both are equal the earlier one stays.
// Returns -1 without variants.
int ChooseVariant(const Playlist& master) {
    int best = -1;
    for (int i = 0; i < static_cast<int>(master.variants.size()); ++i) {
        const Variant& v = master.variants[i];
        if (best < 0) {
            best = i;
            continue;
        }
        const Variant& b = master.variants[best];
        if (v.bandwidth > b.bandwidth ||
            (v.bandwidth == b.bandwidth && v.width * v.height > b.width * b.height))
            best = i;
    }
    return best;
}

int ChooseAudio(const Playlist& master, const std::string& group) {
    // Needed because ReadMedia stores a missing GROUP-ID as an empty string, which an empty
    // `group` would match.
    if (group.empty()) return -1;
    int first = -1;
    for (int i = 0; i < static_cast<int>(master.renditions.size()); ++i) {
        const Rendition& r = master.renditions[i];
        if (r.type != "AUDIO" || r.groupId != group) continue;
        // A default ends the search at once; the first of the group is used only when none is
        // marked so.
        if (r.isDefault) return i;
        if (first < 0) first = i;
    }
    return first;
}

// Resolves in the order of RFC 3986, section 5.2.2: the reference's own parts are used from the
// first one it has, and the base supplies those before it.
std::string ResolveUri(const std::string& base, const std::string& reference) {
    UriParts ref = SplitUri(reference);
    UriParts from = SplitUri(base);
    UriParts target;
    if (ref.scheme) {
        target = ref;
        target.path = RemoveDotSegments(ref.path);
        return JoinUri(target);
    }
    target.scheme = from.scheme;
    // The base's fragment is never carried over.
    target.fragment = ref.fragment;
    if (ref.authority) {
        target.authority = ref.authority;
        target.path = RemoveDotSegments(ref.path);
        target.query = ref.query;
        return JoinUri(target);
    }
    target.authority = from.authority;
    if (ref.path.empty()) {
        target.path = from.path;
        // A reference without a path points at the base document itself, so the base's query stays
        // unless the reference brings one.
        target.query = ref.query ? ref.query : from.query;
    } else {
        if (ref.path[0] == '/') {
            target.path = RemoveDotSegments(ref.path);
        } else {
            std::string merged;
            // A base with a host but no path needs this slash, or the host name and the file name
            // would run together.
            if (from.authority && from.path.empty()) {
                merged = "/" + ref.path;
            } else {
                std::size_t slash = from.path.rfind('/');
                // Replaces what follows the base's last slash: "/a/b/list.m3u8" with "../seg.ts"
                // merges to "/a/b/../seg.ts", which becomes "/a/seg.ts".
                merged =
                    (slash == std::string::npos ? "" : from.path.substr(0, slash + 1)) + ref.path;
            }
            target.path = RemoveDotSegments(merged);
        }
        target.query = ref.query;
    }
    return JoinUri(target);
}

std::string TargetDurationLine(double seconds) {
    // Rounded up, so the whole number written is not below the duration given: 9.01 becomes 10,
    // while 6.0 stays 6.
    const double whole = std::ceil(std::clamp(seconds, 0.0, kLongestDuration));
    return "#EXT-X-TARGETDURATION:" + std::to_string(static_cast<long long>(whole));
}

// Schemes are case-insensitive, so "HTTPS" comes back as "https"; a relative address gives an
// empty string.
std::string SchemeOf(const std::string& uri) { return Lower(SplitUri(uri).scheme.value_or("")); }

}  // namespace velmora::playlist
