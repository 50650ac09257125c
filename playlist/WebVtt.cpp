/*
 * Turns the text of WebVTT segments into cues, moves them onto one millisecond timeline and writes
 * them out as a single file. MergeWebVtt drives it: ReadSegment splits a body into lines and
 * blocks, the timestamp map yields a shift for that segment's cues, Once sorts and joins what all
 * segments gave, and Written prints the result. The origin it subtracts is a 90 kHz time of the
 * kind LowestPts reads from transport stream packets or FirstMappedOrigin derives from the maps.
 * Nothing is shared between calls except the caller's stop flag, which is polled along the way.
 */
#include "playlist/WebVtt.h"

#include <algorithm>
#include <cstdio>

namespace velmora::playlist {
namespace {

constexpr std::int64_t kWrap = std::int64_t{1} << 33;  // the MPEG-TS clock's range

// Times are on the segment's own clock until MergeWebVtt shifts them in place.
struct Cue {
    std::int64_t startMs = 0, endMs = 0;
    std::string settings;  // after the end time, with its leading space
    std::string text;
};

// Both fields name the same instant, one in 90 kHz ticks and the other on the segment's clock.
struct TimestampMap {
    std::int64_t mpegts = 0;
    std::int64_t localMs = 0;
};

struct VttSegment {
    std::optional<TimestampMap> map;
    std::vector<Cue> cues;
};

// LF, CR and CR LF each end a line. Empty lines are kept because they separate the blocks:
// "a\r\n\r\nb" gives "a", "" and "b".
std::vector<std::string> LinesOf(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.push_back(std::move(line));
            line.clear();
        } else {
            line += text[i];
        }
    }
    // A last line without a line end still counts.
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

bool StartsWord(const std::string& line, const char* word) {
    const std::size_t n = std::char_traits<char>::length(word);
    // The whole word must match: "WEBVTT x" passes, "WEBVTTx" does not. A line shorter than the
    // word already fails the comparison, so line[n] is never read out of range.
    return line.compare(0, n, word) == 0 && (line.size() == n || line[n] == ' ' || line[n] == '\t');
}

// With a count of 0 an empty text passes, so callers that hand in the text's own length check for
// emptiness themselves.
bool Digits(const std::string& text, std::size_t count) {
    return text.size() == count &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A WebVTT timestamp, "hh:mm:ss.ttt" (hours of two or more digits) or "mm:ss.ttt", in ms.
std::optional<std::int64_t> TimeOf(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t colon; (colon = text.find(':', from)) != std::string::npos; from = colon + 1)
        parts.push_back(text.substr(from, colon - from));
    parts.push_back(text.substr(from));
    if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
    const std::string& last = parts.back();
    const std::size_t dot = last.find('.');
    // The dot at index 2 is tested first, which guarantees that substr(3) stays within the text.
    if (dot != 2 || !Digits(last.substr(0, 2), 2) || !Digits(last.substr(3), 3))
        return std::nullopt;
    const std::string& minutes = parts[parts.size() - 2];
    const std::string hours = parts.size() == 3 ? parts[0] : "0";
    // Nine digits of hours at most keep std::stoll from throwing and the milliseconds well within
    // 64 bits.
    if (!Digits(minutes, 2) || hours.empty() || hours.size() > 9 || !Digits(hours, hours.size()))
        return std::nullopt;
    const std::int64_t m = std::stoll(minutes), s = std::stoll(last.substr(0, 2));
    if (m > 59 || s > 59) return std::nullopt;
    // "01:02:03.500" gives (1 * 60 + 2) * 60 + 3 = 3723 seconds, so 3723500 ms.
    return ((std::stoll(hours) * 60 + m) * 60 + s) * 1000 + std::stoll(last.substr(3));
}

// "X-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000" (either order).
std::optional<TimestampMap> MapOf(const std::string& line) {
    constexpr std::string_view kTag = "X-TIMESTAMP-MAP=";
    if (line.compare(0, kTag.size(), kTag) != 0) return std::nullopt;
    std::optional<std::int64_t> mpegts, local;
    std::size_t from = kTag.size();
    while (from <= line.size()) {
        std::size_t comma = line.find(',', from);
        std::string item = line.substr(from, comma == std::string::npos ? comma : comma - from);
        // One to 17 digits are taken, which fit 64 bits. The prefix comparison comes first, so
        // substr(7) cannot start past the end.
        if (item.compare(0, 7, "MPEGTS:") == 0 && Digits(item.substr(7), item.size() - 7) &&
            item.size() > 7 && item.size() < 7 + 18)
            mpegts = std::stoll(item.substr(7));
        if (item.compare(0, 6, "LOCAL:") == 0) local = TimeOf(item.substr(6));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    if (!mpegts || !local) return std::nullopt;
    return TimestampMap{*mpegts, *local};
}

// The cue of a block whose timing line is `lines[at]`; nullopt when that line is no timing.
std::optional<Cue> CueOf(const std::vector<std::string>& lines, std::size_t at, std::size_t end) {
    // The line must contain "-->", which ReadSegment checks before calling; the positions below
    // are counted from it.
    const std::string& timing = lines[at];
    const std::size_t arrow = timing.find("-->");
    const auto startText = timing.substr(0, arrow);
    std::size_t first = timing.find_first_not_of(" \t", arrow + 3);
    if (first == std::string::npos) return std::nullopt;
    std::size_t after = timing.find_first_of(" \t", first);
    // When only blanks precede the arrow, npos + 1 wraps to 0 and TimeOf refuses the empty text.
    std::optional<std::int64_t> start =
        TimeOf(startText.substr(0, startText.find_last_not_of(" \t") + 1));
    std::optional<std::int64_t> stop = TimeOf(timing.substr(first, after - first));
    if (!start || !stop) return std::nullopt;
    Cue cue{*start, *stop, after == std::string::npos ? "" : timing.substr(after), ""};
    for (std::size_t i = at + 1; i < end; ++i) cue.text += (i > at + 1 ? "\n" : "") + lines[i];
    return cue;
}

// Whether the merge is to end: looked at every so many cues.
bool Stopped(const std::atomic<bool>* stop, std::size_t count) {
    return stop && count % 4096 == 0 && stop->load();
}

// The segment's cues; fails with kMergeStopped once `stop` turned true.
Result<VttSegment> ReadSegment(const std::string& body, const std::atomic<bool>* stop) {
    std::string_view text = body;
    // A UTF-8 byte order mark would otherwise hide the WEBVTT signature.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<std::string> lines = LinesOf(text);
    if (lines.empty() || !StartsWord(lines[0], "WEBVTT")) return Failure{"it is not WebVTT"};
    VttSegment segment;
    std::size_t i = 1;
    // Everything up to the first empty line is header, and a timestamp map is looked for only
    // there.
    for (; i < lines.size() && !lines[i].empty(); ++i) {
        if (auto map = MapOf(lines[i])) segment.map = map;
    }
    for (std::size_t blocks = 1; i < lines.size(); ++blocks) {
        if (Stopped(stop, blocks)) return Failure{kMergeStopped};
        if (lines[i].empty()) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < lines.size() && !lines[end].empty()) ++end;
        const bool skipped = StartsWord(lines[i], "NOTE") || StartsWord(lines[i], "STYLE") ||
                             StartsWord(lines[i], "REGION");
        // The timing is the block's first line, or its second after a cue identifier.
        std::size_t timing = lines[i].find("-->") != std::string::npos ? i : i + 1;
        // An identifier may be the block's last line; `timing < end` then keeps the lookup inside
        // the block. A block without a readable timing is passed over and does not fail the
        // segment.
        if (!skipped && timing < end && lines[timing].find("-->") != std::string::npos) {
            if (std::optional<Cue> cue = CueOf(lines, timing, end))
                segment.cues.push_back(std::move(*cue));
        }
        i = end;
    }
    return segment;
}

// `ticks` of the 90 kHz clock in ms, rounded to the nearest.
std::int64_t MsOf(std::int64_t ticks) {
    // Division truncates towards zero, so negative ticks are rounded by their magnitude: 1000
    // gives 1045 / 90 = 11, and -1000 gives -11.
    return ticks >= 0 ? (ticks + 45) / 90 : -((-ticks + 45) / 90);
}

// Expects a time of 0 or more, which MergeWebVtt ensures by its clamp and its test of the end.
std::string TimeText(std::int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld",
                  static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return text;
}

// A repeat, or the rest of a cut cue, is among so many cues kept last.
constexpr std::ptrdiff_t kRepeatReach = 8;

// The cues in order of their start, each repeat dropped and each cue cut at a segment boundary
// joined again; only the last few kept are searched. Nothing when `stop` turned true.
std::optional<std::vector<Cue>> Once(std::vector<Cue> cues, const std::atomic<bool>* stop) {
    // Stable, so cues with equal starts stay in segment order.
    std::stable_sort(cues.begin(), cues.end(),
                     [](const Cue& a, const Cue& b) { return a.startMs < b.startMs; });
    std::vector<Cue> kept;
    std::size_t looked = 0;
    for (Cue& cue : cues) {
        if (Stopped(stop, ++looked)) return std::nullopt;
        const auto reach = kept.rbegin() + std::min<std::ptrdiff_t>(kept.size(), kRepeatReach);
        // Searched from the newest back. With equal text and settings, 1000-4000 followed by
        // 4000-6000 becomes 1000-6000. Only the end changes, so `kept` remains sorted by start.
        auto same = std::find_if(kept.rbegin(), reach, [&](const Cue& k) {
            return k.text == cue.text && k.settings == cue.settings &&
                   (k.startMs == cue.startMs || k.endMs == cue.startMs);
        });
        if (same != reach) {
            same->endMs = std::max(same->endMs, cue.endMs);
        } else {
            kept.push_back(std::move(cue));
        }
    }
    return kept;
}

std::string Written(const std::vector<Cue>& cues) {
    std::string text = "WEBVTT\n";
    for (const Cue& cue : cues) {
        // The settings bring their own leading space, and the newline in front makes the empty
        // line that separates blocks.
        text += "\n" + TimeText(cue.startMs) + " --> " + TimeText(cue.endMs) + cue.settings + "\n" +
                cue.text + "\n";
    }
    return text;
}

}  // namespace

Result<std::string> MergeWebVtt(const std::vector<std::string>& segments, std::int64_t origin,
                                const std::atomic<bool>* stop) {
    std::vector<Cue> cues;
    for (std::size_t s = 0; s < segments.size(); ++s) {
        if (stop && stop->load()) return Failure{kMergeStopped};
        Result<VttSegment> segment = ReadSegment(segments[s], stop);
        // Passed on without the segment's number, so that the caller can still compare it with
        // kMergeStopped.
        if (!segment && segment.Error() == kMergeStopped) return segment.Fail();
        if (!segment)
            return Failure{"subtitle segment " + std::to_string(s + 1) + ": " + segment.Error()};
        std::int64_t shiftMs = 0;
        if (segment->map) {
            // Takes the shorter way round the 33-bit clock. With origin 8589934000 and MPEGTS 408
            // the difference is -8589933592, which becomes 1000 ticks, or 11 ms. A result in the
            // upper half means the segment lies before the origin and turns negative.
            std::int64_t ticks = ((segment->map->mpegts - origin) % kWrap + kWrap) % kWrap;
            if (ticks >= kWrap / 2) ticks -= kWrap;
            shiftMs = MsOf(ticks) - segment->map->localMs;
        }
        for (Cue& cue : segment->cues) {
            cue.startMs = std::max<std::int64_t>(cue.startMs + shiftMs, 0);
            cue.endMs += shiftMs;
            // Tested after the clamp, so this drops cues that end at or before 0 as well as those
            // with no duration.
            if (cue.endMs > cue.startMs) cues.push_back(std::move(cue));
        }
    }
    std::optional<std::vector<Cue>> once = Once(std::move(cues), stop);
    if (!once) return Failure{kMergeStopped};
    return Written(*once);
}

std::optional<std::int64_t> FirstMappedOrigin(const std::vector<std::string>& segments) {
    for (const std::string& body : segments) {
        Result<VttSegment> segment = ReadSegment(body, nullptr);
        // Segments that cannot be read are skipped here. MPEGTS 900000 with LOCAL at 2000 ms gives
        // 900000 - 180000 = 720000.
        if (segment && segment->map) return segment->map->mpegts - segment->map->localMs * 90;
    }
    return std::nullopt;
}

std::optional<std::int64_t> LowestPts(std::string_view ts) {
    constexpr std::size_t kPacket = 188;
    std::optional<std::int64_t> lowest;
    for (std::size_t at = 0; at + kPacket <= ts.size(); at += kPacket) {
        const auto* p = reinterpret_cast<const unsigned char*>(ts.data() + at);
        // A single packet without the sync byte rejects the whole input, even after timestamps
        // were found.
        if (p[0] != 0x47) return std::nullopt;
        const bool unitStart = p[1] & 0x40;
        const int adaptation = (p[3] >> 4) & 3;
        // The adaptation field, when present, is one length byte plus the number of bytes it
        // states.
        std::size_t payload = 4 + ((adaptation & 2) ? 1 + p[4] : 0);
        // A PES header starts only in a packet with the unit start flag, and its 14 bytes up to
        // the end of the timestamp must lie within this packet.
        if (!unitStart || !(adaptation & 1) || payload + 14 > kPacket) continue;
        const unsigned char* pes = p + payload;
        const int stream = pes[3];
        const bool audioOrVideo = (stream >= 0xC0 && stream <= 0xEF) || stream == 0xBD;
        if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !audioOrVideo || !(pes[7] & 0x80))
            continue;
        // The 33 bits are spread over five bytes as 3, 8, 7, 8 and 7, with marker bits masked or
        // shifted out. Bytes 21 00 37 77 41 (hex) give 27 * 32768 + 119 * 128 + 32 = 900000.
        const std::int64_t pts = (std::int64_t{pes[9] & 0x0E} << 29) | (pes[10] << 22) |
                                 ((pes[11] >> 1) << 15) | (pes[12] << 7) | (pes[13] >> 1);
        // The minimum is needed because packets are not necessarily stored in presentation order.
        if (!lowest || pts < *lowest) lowest = pts;
    }
    return lowest;
}

}  // namespace velmora::playlist
