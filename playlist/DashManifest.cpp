/*
 * Turns the XML of a DASH manifest into tracks, each a list of parts with segment addresses, byte
 * ranges and durations. ReadManifest parses the text, ManifestReader walks from the MPD through
 * periods and adaptation sets to the representations, and a PartReader expands each
 * representation's segment description. Base addresses are resolved level by level on the way
 * down, while segment attributes are looked up from the innermost level outwards. Problems travel
 * up as Failure values, and one segment count limits the whole manifest. A part described by a
 * SegmentBase has no segments until ApplySegmentIndex adds them.
 */
#include "playlist/DashManifest.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "core/Text.h"
#include "playlist/DashTemplate.h"
#include "playlist/MediaCheck.h"
#include "playlist/PlaylistReader.h"
#include "playlist/SegmentIndex.h"

namespace velmora::playlist {
namespace {

// How much of a body is searched for the "<MPD" tag when it is judged by its beginning.
constexpr std::size_t kManifestHead = 64 * 1024;
// A manifest's durations and times beyond this many seconds (about 31 years) are refused.
constexpr double kLongestSeconds = 1e9;

using Node = xmlNode*;

constexpr const char* kTooManySegments = "the manifest names more than 1000000 segments";
// Doubles as a marker: FromBase puts it in front of its error, and ManifestReader::Read recognises
// the prefix, strips it and reports the rest as `unsupported` instead of failing.
constexpr const char* kUnsupported = "unsupported: ";

// Drops one byte order mark and then any XML white space. The result is a view into the caller's
// text, which must outlive it.
std::string_view SkipOpening(std::string_view body) {
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    while (!body.empty() &&
           (body[0] == ' ' || body[0] == '\t' || body[0] == '\r' || body[0] == '\n'))
        body.remove_prefix(1);
    return body;
}

// libxml2 keeps a namespace prefix apart from the node's name, so an element is recognised
// whichever prefix it carries. A null node is simply not named.
bool Named(Node node, const char* name) {
    return node && node->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Looks at direct children only, in document order. A null node yields an empty list, which lets
// callers chain lookups without testing each step.
std::vector<Node> Children(Node node, const char* name) {
    std::vector<Node> found;
    if (!node) return found;
    for (Node child = node->children; child; child = child->next) {
        if (Named(child, name)) found.push_back(child);
    }
    return found;
}

Node Child(Node node, const char* name) {
    std::vector<Node> found = Children(node, name);
    return found.empty() ? nullptr : found[0];
}

// xmlGetProp returns a copy that the caller must free, so the value is moved into a string first.
// An attribute that is present but empty gives an empty string, not nullopt.
std::optional<std::string> Attr(Node node, const char* name) {
    if (!node) return std::nullopt;
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

std::string Text(Node node) {
    xmlChar* value = xmlNodeGetContent(node);
    if (!value) return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    // An address may stand on a line of its own inside its element, so white space is cut from
    // both ends; what lies within the text stays.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && blank(text[start])) ++start;
    return text.substr(start);
}

// The attribute `name` of the innermost of `levels` (innermost first) that has it.
std::optional<std::string> Inherited(const std::vector<Node>& levels, const char* name) {
    // Levels may hold null nodes; Attr answers nullopt for them and the search goes on outwards.
    for (Node level : levels) {
        if (auto value = Attr(level, name)) return value;
    }
    return std::nullopt;
}

// Reads an unsigned decimal number and gives `absent` only when the attribute is missing.
// from_chars accepts neither a sign nor leading space, and the whole text must be used up, so
// "-1", " 5", "12a" and "" are all failures.
Result<std::uint64_t> Number(const std::optional<std::string>& text, std::uint64_t absent,
                             const char* what) {
    if (!text) return absent;
    std::uint64_t value = 0;
    const char* end = text->data() + text->size();
    auto [at, error] = std::from_chars(text->data(), end, value);
    if (error == std::errc::result_out_of_range)
        return Failure{std::string("the manifest's ") + what + " " + *text + " is too large"};
    if (error != std::errc() || at != end || text->empty())
        return Failure{std::string("the manifest's ") + what + " \"" + *text + "\" is no number"};
    return value;
}

// The divisor is a timescale at each call, and Timescale has refused 0 before.
double Ratio(std::uint64_t a, std::uint64_t b) {
    return static_cast<double>(a) / static_cast<double>(b);
}

// A representation's bandwidth; 0 when it has none that reads.
std::uint64_t BandwidthOf(Node rep) {
    // Serves only to compare representations, so an unreadable number counts as 0 here; TrackOf
    // reads the attribute again and reports the error for the one that is chosen.
    Result<std::uint64_t> bandwidth = Number(Attr(rep, "bandwidth"), 0, "bandwidth");
    return bandwidth ? *bandwidth : 0;
}

Result<ByteRange> RangeOf(const std::string& text) {
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos) return Failure{"the byte range \"" + text + "\" is malformed"};
    Result<std::uint64_t> first = Number(text.substr(0, dash), 0, "range start");
    Result<std::uint64_t> last = Number(text.substr(dash + 1), 0, "range end");
    if (!first) return first.Fail();
    if (!last) return last.Fail();
    // Both ends of the range are included: "100-199" becomes length 100 at offset 100. An end of
    // 2^64 - 1 is refused because the length of a range from 0 would wrap round to 0.
    if (*last < *first || *last == std::numeric_limits<std::uint64_t>::max())
        return Failure{"the byte range \"" + text + "\" is malformed"};
    return ByteRange{*last - *first + 1, *first};
}

// Keeps three outcomes apart: a missing attribute succeeds with an empty range, a readable one
// succeeds with its value, and a malformed one fails.
Result<std::optional<ByteRange>> OptionalRange(const std::optional<std::string>& text) {
    if (!text) return std::optional<ByteRange>();
    Result<ByteRange> range = RangeOf(*text);
    if (!range) return range.Fail();
    return std::optional<ByteRange>(*range);
}

// Where a representation sits: its levels, innermost first, and the period's place in time.
struct Place {
    Node period = nullptr, set = nullptr, rep = nullptr;
    std::string base;  // the BaseURL of the representation, resolved through every level
    double periodSeconds = 0;
    // Gives three entries, innermost first, with null where a level lacks the element, so the
    // result may be passed to Inherited but not dereferenced blindly.
    std::vector<Node> Levels(const char* element) const {
        return {Child(rep, element), Child(set, element), Child(period, element)};
    }
};

// The scheme is checked after resolving, so it does not matter whether it came from the reference
// or from the base. This keeps a manifest from naming local files or other protocols.
Result<std::string> Resolved(const std::string& base, const std::string& reference) {
    std::string url = ResolveUri(base, reference);
    const std::string scheme = SchemeOf(url);
    if (scheme != "http" && scheme != "https")
        return Failure{"the manifest names an address that is neither http nor https: " +
                       reference};
    return url;
}

// The first BaseURL of a level is taken, and a level without one passes the outer address on
// unchanged.
Result<std::string> BaseOf(const std::string& outer, Node level) {
    Node base = Child(level, "BaseURL");
    return base ? Resolved(outer, Text(base)) : Result<std::string>(outer);
}

// Expands the segment description of one representation. It holds references to the place and the
// count, so both must live as long as the reader.
class PartReader {
public:
    // `count` counts the segments of the whole manifest.
    PartReader(const Place& place, std::size_t& count) : place_(place), count_(count) {}
    Result<DashPart> Read();

private:
    Result<DashPart> FromTemplate();
    Result<DashPart> FromList();
    Result<DashPart> FromBase();
    Result<void> Timeline(
        Node timeline, std::uint64_t timescale, std::uint64_t start,
        const std::function<Result<void>(std::uint64_t, std::uint64_t, std::uint64_t)>& each);
    Result<void> Add(DashPart& part, DashSegment segment);
    // The initialization section named by the element `init`, into `part`.
    Result<void> TakeInit(Node init, DashPart& part);

    const Place& place_;
    std::size_t& count_;
};

Result<void> PartReader::Add(DashPart& part, DashSegment segment) {
    // Counts before storing, so exactly kMostDashSegments pass and the next one fails. As the
    // count belongs to the whole manifest, many small representations cannot add up beyond the
    // limit.
    if (++count_ > kMostDashSegments) return Failure{kTooManySegments};
    part.segments.push_back(std::move(segment));
    return {};
}

Result<void> PartReader::TakeInit(Node init, DashPart& part) {
    // An element without sourceURL is resolved as an empty reference, with `range` telling which
    // bytes are meant.
    Result<std::string> url = Resolved(place_.base, Attr(init, "sourceURL").value_or(""));
    Result<std::optional<ByteRange>> range = OptionalRange(Attr(init, "range"));
    if (!url) return url.Fail();
    if (!range) return range.Fail();
    part.initUrl = *url;
    part.initRange = *range;
    return {};
}

Result<DashPart> PartReader::Read() {
    // The innermost level with a segment description decides its kind: a SegmentList in the
    // representation wins over a SegmentTemplate in the set. The chosen method then looks at the
    // outer levels again, but only for elements of that same kind.
    for (Node level : {place_.rep, place_.set, place_.period}) {
        if (Child(level, "SegmentTemplate")) return FromTemplate();
        if (Child(level, "SegmentList")) return FromList();
        if (Child(level, "SegmentBase")) return FromBase();
    }
    // A representation of one file (a WebVTT file beside the video): one segment, the period.
    DashPart part;
    if (Result<void> added = Add(part, {place_.base, std::nullopt, place_.periodSeconds}); !added)
        return added.Fail();
    return part;
}

// Calls `each(number, time, duration)` for every segment of a SegmentTimeline, `start` the
// number of the first; an S with r="-1" repeats to the period's end.
Result<void> PartReader::Timeline(
    Node timeline, std::uint64_t timescale, std::uint64_t start,
    const std::function<Result<void>(std::uint64_t, std::uint64_t, std::uint64_t)>& each) {
    // An S without `t` goes on where the one before ended. With start 1, an S of t=0 d=4 r=2
    // followed by one of d=2 gives the calls (1, 0, 4), (2, 4, 4), (3, 8, 4) and (4, 12, 2).
    std::uint64_t time = 0, number = start;
    const double end = place_.periodSeconds * static_cast<double>(timescale);
    for (Node s : Children(timeline, "S")) {
        Result<std::uint64_t> t = Number(Attr(s, "t"), time, "time");
        Result<std::uint64_t> d = Number(Attr(s, "d"), 0, "duration");
        if (!t) return t.Fail();
        if (!d) return d.Fail();
        // A zero duration would not advance the time and is a divisor in the repeat count below.
        if (*d == 0) return Failure{"a segment of the manifest's timeline has no duration"};
        std::int64_t repeat = 0;
        if (Attr(s, "r") == std::optional<std::string>("-1")) {
            // The repeat count excludes the first segment. With the end at 100, t=10 and d=40 it
            // is ceil(90 / 40) - 1 = 2, so segments start at 10, 50 and 90. When the period's
            // length is unknown, `left` is negative and a single segment remains.
            const double left =
                std::ceil((end - static_cast<double>(*t)) / static_cast<double>(*d)) - 1;
            // The cap keeps the conversion to an integer in range and bounds the loop even for a
            // callback that does not count segments, such as that of FromList.
            repeat = left > 0 ? static_cast<std::int64_t>(std::min(left, 1e7)) : 0;
        } else {
            Result<std::uint64_t> r = Number(Attr(s, "r"), 0, "repeat count");
            if (!r) return r.Fail();
            if (*r > kMostDashSegments) return Failure{kTooManySegments};
            repeat = static_cast<std::int64_t>(*r);
        }
        time = *t;
        for (std::int64_t i = 0; i <= repeat; ++i) {
            // Tested before the callback runs, so neither the end of a segment nor the next number
            // can wrap round.
            if (time > std::numeric_limits<std::uint64_t>::max() - *d || number == UINT64_MAX)
                return Failure{"the manifest's timeline goes beyond 2^64"};
            if (Result<void> added = each(number++, time, *d); !added) return added;
            time += *d;
        }
    }
    return {};
}

// The timescale is the number of units in a second, 1 when no level states it. Zero is refused
// here because durations are divided by it.
Result<std::uint64_t> Timescale(const std::vector<Node>& levels) {
    Result<std::uint64_t> timescale = Number(Inherited(levels, "timescale"), 1, "timescale");
    if (timescale && *timescale == 0) return Failure{"the manifest's timescale is 0"};
    return timescale;
}

Result<DashPart> PartReader::FromTemplate() {
    // Each attribute is inherited by itself: the set's template may give media and timescale while
    // the representation's own gives only startNumber.
    const std::vector<Node> levels = place_.Levels("SegmentTemplate");
    Result<std::uint64_t> timescale = Timescale(levels);
    Result<std::uint64_t> start = Number(Inherited(levels, "startNumber"), 1, "startNumber");
    Result<std::uint64_t> duration = Number(Inherited(levels, "duration"), 0, "duration");
    Result<std::uint64_t> bandwidth = Number(Attr(place_.rep, "bandwidth"), 0, "bandwidth");
    for (const auto* failed : {&timescale, &start, &duration, &bandwidth}) {
        if (!*failed) return failed->Fail();
    }
    const TemplateValues values{Attr(place_.rep, "id").value_or(""), *bandwidth};
    DashPart part;
    if (auto init = Inherited(levels, "initialization")) {
        // The initialization section belongs to no particular segment, so number and time are
        // passed as 0.
        Result<std::string> url = ExpandTemplate(*init, values, 0, 0);
        if (url) url = Resolved(place_.base, *url);
        if (!url) return url.Fail();
        part.initUrl = *url;
    }
    const std::string media = Inherited(levels, "media").value_or("");
    if (media.empty()) return Failure{"a SegmentTemplate of the manifest has no media"};
    // Turns one segment's number and time into an address and stores it; shared by the timeline
    // and the fixed duration below. It captures locals by reference and is used only within this
    // call.
    auto each = [&](std::uint64_t number, std::uint64_t time, std::uint64_t d) -> Result<void> {
        Result<std::string> url = ExpandTemplate(media, values, number, time);
        if (url) url = Resolved(place_.base, *url);
        if (!url) return url.Fail();
        return Add(part, {*url, std::nullopt, Ratio(d, *timescale), number});
    };
    Node timeline = nullptr;
    // Keeps the first timeline found from the inside out. Where there is one, the duration
    // attribute and the period's length are not required.
    for (Node level : levels) timeline = timeline ? timeline : Child(level, "SegmentTimeline");
    if (timeline) {
        if (Result<void> read = Timeline(timeline, *timescale, *start, each); !read)
            return read.Fail();
        part.timeline = true;
        return part;
    }
    if (*duration == 0) return Failure{"a SegmentTemplate of the manifest has no duration"};
    if (place_.periodSeconds <= 0)
        return Failure{"the manifest does not say how long a period lasts"};
    const double seconds = Ratio(*duration, *timescale);
    // The small subtraction absorbs rounding, so a period a hair over a whole number of segments
    // gets no extra one. With 4 s segments, 12 s gives 3, and 10 s gives ceil(2.499999) = 3, of
    // which the last is then cut to 10 - 8 = 2 s.
    const double count = std::ceil(place_.periodSeconds / seconds - 1e-6);
    // Compared while still a double, since converting a huge value to an integer would be
    // undefined.
    if (count > kMostDashSegments) return Failure{kTooManySegments};
    for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(count); ++i) {
        // The first test protects start + i, the second i * duration, the segment's time in
        // timescale units.
        if (*start > UINT64_MAX - i || i > UINT64_MAX / *duration)
            return Failure{"the manifest's segment numbers go beyond 2^64"};
        if (Result<void> added = each(*start + i, i * *duration, *duration); !added)
            return added.Fail();
    }
    // The last segment ends with the period.
    if (!part.segments.empty())
        part.segments.back().seconds = std::max(
            0.0, place_.periodSeconds - seconds * static_cast<double>(part.segments.size() - 1));
    return part;
}

Result<DashPart> PartReader::FromList() {
    const std::vector<Node> levels = place_.Levels("SegmentList");
    Result<std::uint64_t> timescale = Timescale(levels);
    Result<std::uint64_t> duration = Number(Inherited(levels, "duration"), 0, "duration");
    if (!timescale) return timescale.Fail();
    if (!duration) return duration.Fail();
    DashPart part;
    Node list = nullptr;
    // The innermost SegmentList supplies the addresses, the initialization and the timeline as a
    // whole; only timescale and duration are inherited from further out.
    for (Node level : levels) list = list ? list : level;
    if (Node init = Child(list, "Initialization")) {
        if (Result<void> taken = TakeInit(init, part); !taken) return taken.Fail();
    }
    std::vector<double> seconds;
    if (Node timeline = Child(list, "SegmentTimeline")) {
        // Just the durations matter here, as the addresses come from the SegmentURL elements; that
        // is why Timeline is started at number 0.
        auto each = [&](std::uint64_t, std::uint64_t, std::uint64_t d) -> Result<void> {
            seconds.push_back(Ratio(d, *timescale));
            return {};
        };
        if (Result<void> read = Timeline(timeline, *timescale, 0, each); !read) return read.Fail();
    }
    const double each = Ratio(*duration, *timescale);
    for (Node entry : Children(list, "SegmentURL")) {
        Result<std::string> url = Resolved(place_.base, Attr(entry, "media").value_or(""));
        Result<std::optional<ByteRange>> range = OptionalRange(Attr(entry, "mediaRange"));
        if (!url) return url.Fail();
        if (!range) return range.Fail();
        const std::size_t i = part.segments.size();
        // The i-th address takes the i-th duration of the timeline; addresses beyond its end, or
        // all of them when there is no timeline, take the common duration attribute.
        const double length = i < seconds.size() ? seconds[i] : each;
        if (Result<void> added = Add(part, {*url, *range, length}); !added) return added.Fail();
    }
    return part;
}

// Yields a part without segments: indexUrl and indexRange tell the caller which bytes to fetch and
// hand to ApplySegmentIndex.
Result<DashPart> PartReader::FromBase() {
    const std::vector<Node> levels = place_.Levels("SegmentBase");
    DashPart part;
    Result<std::optional<ByteRange>> index = OptionalRange(Inherited(levels, "indexRange"));
    if (!index) return index.Fail();
    if (!*index) return Failure{std::string(kUnsupported) + "a SegmentBase without indexRange"};
    part.indexRange = *index;
    part.indexUrl = place_.base;
    // The innermost level that has an Initialization wins, even when a SegmentBase further in has
    // none.
    for (Node level : levels) {
        Node init = Child(level, "Initialization");
        if (!init) continue;
        if (Result<void> taken = TakeInit(init, part); !taken) return taken.Fail();
        break;
    }
    return part;
}

struct Period {
    Node node = nullptr;
    double seconds = 0;  // 0 when the manifest does not say
};

// A missing attribute gives 0, which the callers take as not stated; a text that is present but
// unreadable is an error.
Result<double> Seconds(const std::optional<std::string>& text, const char* what) {
    if (!text) return 0.0;
    std::optional<double> seconds = ReadIsoDuration(*text);
    if (!seconds)
        return Failure{std::string("the manifest's ") + what + " \"" + *text + "\" is no duration"};
    return *seconds;
}

// The periods and their lengths: Period@duration, else up to the next one's start, else up to
// the end of the presentation.
Result<std::vector<Period>> PeriodsOf(Node mpd) {
    std::vector<Node> nodes = Children(mpd, "Period");
    if (nodes.empty()) return Failure{"the manifest has no Period"};
    if (nodes.size() > kMostDashPeriods) return Failure{"the manifest has over 1000 periods"};
    Result<double> total = Seconds(Attr(mpd, "mediaPresentationDuration"), "duration");
    if (!total) return total.Fail();
    std::vector<Period> periods;
    std::vector<double> starts;
    double next = 0;
    for (Node node : nodes) {
        Result<double> start = Seconds(Attr(node, "start"), "period start");
        Result<double> duration = Seconds(Attr(node, "duration"), "period duration");
        if (!start) return start.Fail();
        if (!duration) return duration.Fail();
        // A period without a start begins where the previous one ends. If that one states no
        // duration, `next` is merely its start.
        starts.push_back(Attr(node, "start") ? *start : next);
        periods.push_back({node, *duration});
        next = starts.back() + *duration;
    }
    for (std::size_t i = 0; i < periods.size(); ++i) {
        // Fills the missing lengths once all starts are known. For periods starting at 0 and 30
        // without durations, in a presentation of 50 s, this gives 30 and 20. An unstated total
        // makes the last difference negative or zero, and so the length 0.
        if (periods[i].seconds > 0) continue;
        const double end = i + 1 < periods.size() ? starts[i + 1] : *total;
        periods[i].seconds = std::max(0.0, end - starts[i]);
    }
    return periods;
}

// Protection may be declared for the set or for a single representation; either one counts for the
// set as a whole.
bool Protected(Node set) {
    if (Child(set, "ContentProtection")) return true;
    for (Node rep : Children(set, "Representation")) {
        if (Child(rep, "ContentProtection")) return true;
    }
    return false;
}

// What an adaptation set is; nullopt for what is not taken (images, text other than WebVTT).
std::optional<DashKind> KindOf(Node set) {
    // The first representation speaks for the set when the set itself has no mimeType. A stated
    // contentType outweighs the MIME type for video and audio, whereas text is recognised by
    // "text/vtt" alone.
    Node rep = Child(set, "Representation");
    const std::string type = Attr(set, "contentType").value_or("");
    const std::string mime = Attr(set, "mimeType").value_or(Attr(rep, "mimeType").value_or(""));
    if (type == "video" || (type.empty() && mime.rfind("video/", 0) == 0)) return DashKind::Video;
    if (type == "audio" || (type.empty() && mime.rfind("audio/", 0) == 0)) return DashKind::Audio;
    if (mime == "text/vtt") return DashKind::Text;
    return std::nullopt;
}

// One period's tracks by kind, each list in document order, which Join relies on to match them
// across periods.
struct Tracks {
    std::vector<DashTrack> video, audio, text;
    std::size_t Size() const { return video.size() + audio.size() + text.size(); }
};

// Reads one manifest. The nodes belong to the document held by ReadManifest and the address is a
// reference, so both must outlive the reader. segments_ is not reset between periods, which makes
// the segment limit hold for the whole manifest.
class ManifestReader {
public:
    ManifestReader(Node mpd, const std::string& url) : mpd_(mpd), url_(url) {}
    Result<Manifest> Read();

private:
    Result<Tracks> TracksOf(const Period& period);
    Result<void> AddSet(Tracks& tracks, Place& place, DashKind kind);
    Result<DashTrack> TrackOf(Place& place, DashKind kind);
    Result<Manifest> ReadLive(const std::vector<Period>& periods);

    Node mpd_;
    const std::string& url_;
    std::size_t segments_ = 0;
};

Result<DashTrack> ManifestReader::TrackOf(Place& place, DashKind kind) {
    Result<std::string> base = BaseOf(place.base, place.rep);
    if (!base) return base.Fail();
    // Overwrites the set's base address in the caller's place with the representation's own;
    // AddSet puts it back before the next one.
    place.base = *base;
    DashTrack track;
    track.kind = kind;
    Result<std::uint64_t> bandwidth = Number(Attr(place.rep, "bandwidth"), 0, "bandwidth");
    // The size may be stated once for the set; the representation's own value comes first.
    Result<std::uint64_t> width = Number(
        Attr(place.rep, "width") ? Attr(place.rep, "width") : Attr(place.set, "width"), 0, "width");
    Result<std::uint64_t> height =
        Number(Attr(place.rep, "height") ? Attr(place.rep, "height") : Attr(place.set, "height"), 0,
               "height");
    for (const auto* failed : {&bandwidth, &width, &height}) {
        if (!*failed) return failed->Fail();
    }
    track.bandwidth = *bandwidth;
    track.width = *width;
    track.height = *height;
    track.language = Attr(place.set, "lang").value_or(Attr(place.rep, "lang").value_or(""));
    Node label = Child(place.set, "Label");
    // A track without a Label is named by its language, which may be empty.
    track.name = label ? Text(label) : track.language;
    for (Node role : Children(place.set, "Role")) track.main |= Attr(role, "value") == "main";
    Result<DashPart> part = PartReader(place, segments_).Read();
    if (!part) return part.Fail();
    track.parts.push_back(std::move(*part));
    return track;
}

Result<void> ManifestReader::AddSet(Tracks& tracks, Place& place, DashKind kind) {
    std::vector<Node> reps = Children(place.set, "Representation");
    if (kind != DashKind::Video) {
        // One track a set: its representation of the highest bandwidth.
        auto best = std::max_element(reps.begin(), reps.end(), [](Node a, Node b) {
            return BandwidthOf(a) < BandwidthOf(b);
        });
        // For an empty set max_element returns end and the list stays empty, so no track is added.
        // Among equal bandwidths the first representation is kept.
        reps = std::vector<Node>(best, best == reps.end() ? best : best + 1);
    }
    const std::string base = place.base;
    for (Node rep : reps) {
        place.rep = rep;
        // Without this reset, a relative BaseURL would be resolved against the address of the
        // representation before it.
        place.base = base;
        Result<DashTrack> track = TrackOf(place, kind);
        if (!track) return track.Fail();
        auto& list = kind == DashKind::Video   ? tracks.video
                     : kind == DashKind::Audio ? tracks.audio
                                               : tracks.text;
        list.push_back(std::move(*track));
        if (tracks.Size() > kMostDashTracks)
            return Failure{"the manifest has over 1000 representations"};
    }
    return {};
}

Result<Tracks> ManifestReader::TracksOf(const Period& period) {
    Result<std::string> mpdBase = BaseOf(url_, mpd_);
    if (!mpdBase) return mpdBase.Fail();
    Result<std::string> periodBase = BaseOf(*mpdBase, period.node);
    if (!periodBase) return periodBase.Fail();
    Tracks tracks;
    for (Node set : Children(period.node, "AdaptationSet")) {
        // Checked before the kind, so a protected set refuses the manifest even if it is of a kind
        // that would be skipped.
        if (Protected(set))
            return Failure{
                "it is protected (ContentProtection): DRM-protected streams are not "
                "converted"};
        std::optional<DashKind> kind = KindOf(set);
        if (!kind) continue;
        Result<std::string> setBase = BaseOf(*periodBase, set);
        if (!setBase) return setBase.Fail();
        // The representation stays null until AddSet fills it in for each track.
        Place place{period.node, set, nullptr, *setBase, period.seconds};
        if (Result<void> added = AddSet(tracks, place, *kind); !added) return added.Fail();
    }
    return tracks;
}

// Appends the parts of `later`'s tracks to those of `tracks`, place by place.
Result<void> Join(std::vector<DashTrack>& tracks, std::vector<DashTrack>& later) {
    // Tracks are matched by position, so the number and the languages must agree; width, height
    // and bandwidth are not compared. The parts are moved, which leaves `later` of no further use.
    if (later.size() != tracks.size())
        return Failure{"the periods of the manifest carry different tracks"};
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (later[i].language != tracks[i].language)
            return Failure{"the periods of the manifest carry different tracks"};
        for (DashPart& part : later[i].parts) tracks[i].parts.push_back(std::move(part));
    }
    return {};
}

// Many problems of a live manifest are reported in `unsupported` with a successful result, so the
// caller still learns that it is dynamic and how often it updates.
Result<Manifest> ManifestReader::ReadLive(const std::vector<Period>& periods) {
    Manifest manifest;
    manifest.dynamic = true;
    Result<double> update = Seconds(Attr(mpd_, "minimumUpdatePeriod"), "update period");
    if (!update) return update.Fail();
    manifest.updateSeconds = *update;
    if (periods.size() != 1) {
        manifest.unsupported = "a live manifest of several periods";
        return manifest;
    }
    Result<Tracks> tracks = TracksOf(periods[0]);
    // Decided by the wording of the error: the message in TracksOf must keep the word
    // "ContentProtection", or a protected live stream would be reported as merely unsupported.
    if (!tracks && tracks.Error().find("ContentProtection") != std::string::npos)
        return tracks.Fail();
    // True for an empty list as well, so a manifest without any tracks gets past this test and
    // fails at the check for video or audio below.
    const auto timelines = [](const std::vector<DashTrack>& list) {
        return std::all_of(list.begin(), list.end(), [](const DashTrack& track) {
            return std::all_of(track.parts.begin(), track.parts.end(),
                               [](const DashPart& part) { return part.timeline; });
        });
    };
    if (!tracks || !timelines(tracks->video) || !timelines(tracks->audio) ||
        !timelines(tracks->text)) {
        manifest.unsupported = "a live manifest without a SegmentTimeline";
        return manifest;
    }
    if (tracks->video.empty() && tracks->audio.empty())
        return Failure{"the manifest has no video or audio"};
    manifest.video = std::move(tracks->video);
    manifest.audio = std::move(tracks->audio);
    manifest.text = std::move(tracks->text);
    return manifest;
}

Result<Manifest> ManifestReader::Read() {
    Manifest manifest;
    manifest.dynamic = Attr(mpd_, "type") == "dynamic";
    Result<std::vector<Period>> periods = PeriodsOf(mpd_);
    if (!periods) return periods.Fail();
    if (manifest.dynamic) return ReadLive(*periods);
    Tracks all;
    for (const Period& period : *periods) {
        Result<Tracks> tracks = TracksOf(period);
        // Searching backwards from position 0 matches only at the start, so this is a test for the
        // prefix.
        if (!tracks && tracks.Error().rfind(kUnsupported, 0) == 0) {
            manifest.unsupported = tracks.Error().substr(std::strlen(kUnsupported));
            return manifest;
        }
        if (!tracks) return tracks.Fail();
        // The first period sets the tracks that later ones are joined to. Comparing addresses
        // works because `period` refers to the vector's own element.
        if (&period == &periods->front()) {
            all = std::move(*tracks);
            continue;
        }
        // Each kind is joined separately, so a later period with one more subtitle track is
        // refused even if video and audio agree.
        for (auto [mine, theirs] : {std::pair{&all.video, &tracks->video},
                                    {&all.audio, &tracks->audio},
                                    {&all.text, &tracks->text}}) {
            if (Result<void> joined = Join(*mine, *theirs); !joined) return joined.Fail();
        }
    }
    if (all.video.empty() && all.audio.empty())
        return Failure{"the manifest has no video or audio"};
    manifest.video = std::move(all.video);
    manifest.audio = std::move(all.audio);
    manifest.text = std::move(all.text);
    return manifest;
}

// Lets a unique_ptr own the libxml2 document, which in turn owns all its nodes.
struct DocumentFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// Whether a body's opening (after a byte order mark and white space) can be a manifest's: an
// element or the XML declaration, but no web page's.
bool OpensAsManifest(std::string_view body) {
    std::string_view head = SkipOpening(body);
    if (head.empty() || head[0] != '<') return false;
    // An XML declaration is let through before the web page test, as it may open either; the
    // search for "<MPD" by the callers tells more.
    return AsciiLower(std::string(head.substr(0, 5))) == "<?xml" || !IsWebPage(head);
}

}  // namespace

// Accepts days before the "T" and hours, minutes and seconds after it: "PT1H2M3.5S" is 3600 + 120
// + 3.5 = 3723.5. Years, months and weeks get the scale 0 and are refused, so "PT1M" is 60 while
// "P1M" is nullopt.
std::optional<double> ReadIsoDuration(std::string_view text) {
    if (text.size() < 2 || text[0] != 'P') return std::nullopt;
    double seconds = 0;
    bool time = false, any = false;
    std::size_t i = 1;
    while (i < text.size()) {
        if (text[i] == 'T') {
            if (time) return std::nullopt;
            time = true;
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() &&
               (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
            ++end;
        // Refuses a unit without a number and a number without a unit.
        if (end == i || end == text.size()) return std::nullopt;
        double value = 0;
        auto [at, error] = std::from_chars(text.data() + i, text.data() + end, value);
        // The scan above takes any run of digits and dots; from_chars stops at the second dot of
        // "1.2.3", which is caught here.
        if (error != std::errc() || at != text.data() + end) return std::nullopt;
        const char unit = text[end];
        const double scale = unit == 'D' && !time  ? 86400
                             : unit == 'H' && time ? 3600
                             : unit == 'M' && time ? 60
                             : unit == 'S' && time ? 1
                                                   : 0;
        if (scale == 0) return std::nullopt;
        seconds += value * scale;
        any = true;
        i = end + 1;
    }
    // "PT" has no component and is refused through `any`. The comparison is written negated so
    // that a value that is not a number fails as well.
    if (!any || !(seconds <= kLongestSeconds)) return std::nullopt;
    return seconds;
}

// Judges a body that may still be growing: one with nothing but white space so far, or shorter
// than the searched head, passes without "<MPD". IsManifest asks for the tag at once.
bool MayBeManifest(std::string_view body) {
    if (SkipOpening(body).empty()) return true;
    return OpensAsManifest(body) &&
           (body.size() < kManifestHead ||
            body.substr(0, kManifestHead).find("<MPD") != std::string_view::npos);
}

bool IsManifest(std::string_view body) {
    return OpensAsManifest(body) &&
           body.substr(0, kManifestHead).find("<MPD") != std::string_view::npos;
}

Result<Manifest> ReadManifest(std::string_view text, const std::string& url) {
    // No document type: no entities to expand and no external subset to load.
    if (text.find("<!DOCTYPE") != std::string_view::npos ||
        text.find("<!ENTITY") != std::string_view::npos)
        return Failure{"the manifest holds a document type declaration"};
    // xmlReadMemory takes the length as an int, so the conversion below must not cut it.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return Failure{"the manifest is too large"};
    // The options forbid network access, keep libxml2 from printing errors itself and merge CDATA
    // sections into ordinary text.
    std::unique_ptr<xmlDoc, DocumentFree> doc(xmlReadMemory(
        text.data(), static_cast<int>(text.size()), nullptr, nullptr,
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA));
    if (!doc) {
        // The error record belongs to libxml2, so its message is copied. Its trailing line break
        // is cut because the text goes on into a one-line failure.
        const xmlError* error = xmlGetLastError();
        std::string why = error && error->message ? error->message : "";
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
        return Failure{"the manifest is no well-formed XML" + (why.empty() ? "" : ": " + why)};
    }
    Node root = xmlDocGetRootElement(doc.get());
    if (!Named(root, "MPD")) return Failure{"the document is no MPD manifest"};
    // The nodes stay valid until `doc` is freed on return; Attr and Text hand out copied strings,
    // so what is read from them does not depend on the document.
    return ManifestReader(root, url).Read();
}

// Completes a part made by FromBase from the bytes of its index. The index's offset in the file is
// passed along with them, 0 if the part has no range.
Result<void> ApplySegmentIndex(DashPart& part, std::string_view index) {
    Result<std::vector<IndexedSegment>> segments =
        ReadSegmentIndex(index, part.indexRange ? part.indexRange->offset : 0);
    if (!segments) return segments.Fail();
    // The limit applies to this index alone, since the count kept while reading the manifest is
    // gone by now.
    if (segments->size() > kMostDashSegments) return Failure{kTooManySegments};
    for (const IndexedSegment& segment : *segments)
        part.segments.push_back({part.indexUrl, segment.range, segment.seconds});
    // Cleared once the segments are in place, so the part no longer asks for an index; after a
    // failure it is still set.
    part.indexRange.reset();
    return {};
}

}  // namespace velmora::playlist
