/*
 * Turns the text ffmpeg and ffprobe print into durations, streams, packets and cues, and turns the
 * user's marks into cuts, commands and list files. PlanPieces makes the kept ranges out of the
 * delete segments; PlanExactCuts then builds each range from re-encoded bridges around a copied
 * middle, while PlanCopyCuts moves the cuts to key frames instead. Both planners need the packets
 * in decoding order with times in microseconds from the file's start, as VideoPacketsFromProbe
 * delivers them. Nothing is remembered between calls, and only StripUtf8Bom touches a file.
 */
#include "clip/logic/ClipLogic.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>

#include "core/Text.h"
#include "ffmpeg/FFmpegProgress.h"

namespace velmora {
namespace {

// Compared by hand because std::isdigit is undefined for a negative char, which a byte of UTF-8
// text can be.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal count of seconds ("-0.08", "1.480000") in whole microseconds (further digits
// dropped); nothing when the text is not one, such as "N/A".
std::optional<std::int64_t> MicrosFromText(std::string_view text) {
    const char* at = text.data();
    const char* end = at + text.size();
    // The sign is kept aside: the whole part of "-0.08" is read as 0, which could not carry it.
    bool negative = at != end && *at == '-';
    if (negative) ++at;
    std::int64_t whole = 0;
    auto [next, error] = std::from_chars(at, end, whole);
    // The limit is half of what fits, so whole * 1000000 plus a fraction below 1000000 cannot
    // overflow.
    if (error != std::errc() || whole > std::numeric_limits<std::int64_t>::max() / 2000000)
        return std::nullopt;
    std::int64_t fraction = 0;
    int places = 0;
    if (next != end && *next == '.') {
        for (++next; next != end && IsDigit(*next); ++next) {
            if (places == 6) continue;
            fraction = fraction * 10 + (*next - '0');
            ++places;
        }
    }
    // Anything left after the number makes the whole text invalid rather than half read.
    if (next != end) return std::nullopt;
    // Fills the fraction up to six places: "1.48" leaves 48 with two places, four more make
    // 480000, and the result is 1480000.
    for (; places < 6; ++places) fraction *= 10;
    std::int64_t us = whole * 1000000 + fraction;
    return negative ? -us : us;
}

// The value of `key` ("|pts_time=") in one line of ffprobe's compact output
// ("packet|pts_time=1.48|flags=K_"); empty when the line has none.
std::string_view Field(std::string_view line, std::string_view key) {
    // The key carries its leading '|' and its '=', so it cannot match the tail of a longer field
    // name. The view returned points into the caller's text and lives no longer than that.
    size_t at = line.find(key);
    if (at == std::string_view::npos) return {};
    at += key.size();
    // For the last field find gives npos, and npos - at is still more than what is left, so substr
    // stops at the end of the line.
    return line.substr(at, line.find('|', at) - at);
}

// Widened before the multiplication: as an int the product would overflow from 2148 seconds on.
std::int64_t Micros(int seconds) { return static_cast<std::int64_t>(seconds) * 1000000; }

// Moves of less than this (about a frame) are not worth a word: the marks are whole seconds.
constexpr std::int64_t kReportedMoveUs = 50000;

}  // namespace

std::string TimeText(int seconds) {
    char text[32];
    // Minutes are not carried into hours: 3725 seconds read "62:05".
    std::snprintf(text, sizeof text, "%.2d:%.2d", seconds / 60, seconds % 60);
    return text;
}

int DurationFromProbe(const std::string& text) {
    // Capped before the cast, since converting a double beyond the range of int is undefined. Part
    // of a second is dropped, so 12.9 gives 12, and the tail piece rather than this figure reaches
    // the true end of the video.
    double seconds = std::min(DurationSeconds(text), double{std::numeric_limits<int>::max()});
    return seconds > 0 ? static_cast<int>(seconds) : 0;
}

std::string VideoSizeFromProbe(const std::string& text) {
    const std::string key = "Video:";
    size_t at = text.find(key);
    if (at == std::string::npos) return {};
    // In "h264 (avc1 / 0x31637661), yuv420p, 1920x1080" the numbers 264, 1 and 420 fail because no
    // 'x' follows them, the hex tag fails on its lone 0, and 1920x1080 is returned.
    std::string s = text.substr(at + key.size(), 300);
    size_t i = 0;
    while (i < s.size()) {
        if (!IsDigit(s[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < s.size() && IsDigit(s[j])) ++j;
        bool byX = j < s.size() && s[j] == 'x';
        // A lone "0" before "x" starts a hex tag, not a size.
        if (byX && !(j - i == 1 && s[i] == '0') && j + 1 < s.size() && IsDigit(s[j + 1])) {
            size_t k = j + 1;
            while (k < s.size() && IsDigit(s[k])) ++k;
            return s.substr(i, k - i);
        }
        // j stands on the character that ended the number, so the scan goes on behind it; the
        // digits after a refused "0x" are then tried as a number of their own.
        i = j + 1;
    }
    return {};
}

std::string ClipWorkDir(const std::string& tempDir) { return JoinPath(tempDir, "Morvex_clip/"); }

std::string FileNamePart(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "/my.videos/clip" gets the extension
    // appended instead of losing "videos/clip".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
    return path.substr(0, dot) + ext;
}

// The suffix has no dot of its own: "/v/a.mkv" gives "/v/acit.mp4", and an input "/v/a.mp4" still
// gets a name different from its own.
std::string SuggestedOutput(const std::string& input) { return ChangeFileExt(input, "cit.mp4"); }

std::string EditedOutput(const std::string& folder, const std::string& input) {
    return JoinPath(folder, ChangeFileExt(FileNamePart(input), "_edited.mp4"));
}

// Sweeps once over the segments sorted by start and keeps the gaps between them. With a duration
// of 60 and segments 10-20 and 15-30, the pieces are 0-10 and a tail from 30: the second segment
// starts before the cursor at 20, so it adds no piece and only moves the cursor to 30.
std::vector<Piece> PlanPieces(std::vector<Segment> segments, int duration) {
    std::stable_sort(segments.begin(), segments.end(),
                     [](const Segment& a, const Segment& b) { return a.start < b.start; });
    std::vector<Piece> pieces;
    int cursor = 0;
    for (const Segment& segment : segments) {
        if (cursor < segment.start) pieces.push_back({cursor, segment.start, false});
        // A segment inside an earlier one must not move the cursor back into deleted time.
        cursor = std::max(cursor, segment.end);
    }
    // The tail's end of 0 is no time; code that plans cuts must look at `tail` before it uses
    // `end`. A segment that reaches the duration leaves no tail at all.
    if (cursor < duration) pieces.push_back({cursor, 0, true});
    return pieces;
}

std::string PieceFileName(const Piece& piece) {
    return "seg_" + std::to_string(piece.start) + "_" +
           (piece.tail ? std::string("end") : std::to_string(piece.end)) + ".mp4";
}

std::string PartFileName(const Piece& piece, int number) {
    std::string name = PieceFileName(piece);
    // Relies on PieceFileName ending in the four characters ".mp4": "seg_0_10.mp4" with number 2
    // becomes "seg_0_10_v2.mp4".
    return name.substr(0, name.size() - 4) + "_v" + std::to_string(number) + ".mp4";
}

std::vector<VideoPacket> VideoPacketsFromProbe(const std::string& text) {
    std::vector<VideoPacket> packets;
    // Subtracted only after the loop, because the format line may stand behind the packets it
    // applies to.
    std::int64_t start = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        // A last line without a newline is taken too: npos is cut down to the size, and the
        // remove_prefix below never goes past the end.
        size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.rfind("format|", 0) == 0) {
            if (auto time = MicrosFromText(Field(line, "|start_time="))) start = *time;
        } else if (line.rfind("packet|", 0) == 0) {
            auto pts = MicrosFromText(Field(line, "|pts_time="));
            // A packet without a showing time cannot be placed on the timeline and is left out.
            if (!pts) continue;
            auto dts = MicrosFromText(Field(line, "|dts_time="));
            bool key = Field(line, "|flags=").find('K') != std::string_view::npos;
            // Without a decoding time the showing time stands in for it, so that the cuts by
            // decoding time still have a value to work with.
            packets.push_back({*pts, dts.value_or(*pts), key});
        }
    }
    // ffprobe gives times on the file's own clock; ffmpeg's -ss and -to count from its start.
    for (VideoPacket& packet : packets) {
        packet.ptsUs -= start;
        packet.dtsUs -= start;
    }
    return packets;
}

std::vector<StreamInfo> StreamsFromProbe(const std::string& text) {
    std::vector<StreamInfo> streams;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.rfind("stream|", 0) != 0) continue;
        StreamInfo stream;
        std::string_view index = Field(line, "|index=");
        // A transport stream's programs list their streams once more.
        if (std::from_chars(index.data(), index.data() + index.size(), stream.index).ec !=
                std::errc() ||
            std::any_of(streams.begin(), streams.end(),
                        [&](const StreamInfo& seen) { return seen.index == stream.index; }))
            continue;
        stream.type = std::string(Field(line, "|codec_type="));
        stream.codec = std::string(Field(line, "|codec_name="));
        stream.profile = std::string(Field(line, "|profile="));
        std::string_view level = Field(line, "|level=");
        // The result is not checked: when the text is no number the level keeps its default.
        // BridgeFormatOf refuses levels of 0 and below.
        std::from_chars(level.data(), level.data() + level.size(), stream.level);
        stream.pixFmt = std::string(Field(line, "|pix_fmt="));
        stream.timeBase = std::string(Field(line, "|time_base="));
        stream.attachedPic = Field(line, "|disposition:attached_pic=") == "1";
        stream.language = std::string(Field(line, "|tag:language="));
        streams.push_back(stream);
    }
    return streams;
}

// Cover art is listed as a video stream as well, hence the attachedPic test. The pointer reaches
// into `streams` and is valid only while that vector is neither changed nor destroyed.
const StreamInfo* MainVideo(const std::vector<StreamInfo>& streams) {
    for (const StreamInfo& stream : streams)
        if (stream.type == "video" && !stream.attachedPic) return &stream;
    return nullptr;
}

// A bridge is encoded anew and then joined to copied packets, so it has to share their codec,
// profile, pixel format and time base. Where one of these is unknown or has no counterpart in the
// table, the result is empty and no bridge can be made.
std::optional<BridgeFormat> BridgeFormatOf(const StreamInfo& video) {
    struct Profile {
        const char* codec;
        const char* name;     // ffprobe's
        const char* encoder;  // x264's or x265's
    };
    static const Profile kProfiles[] = {{"h264", "Constrained Baseline", "baseline"},
                                        {"h264", "Baseline", "baseline"},
                                        {"h264", "Main", "main"},
                                        {"h264", "High", "high"},
                                        {"h264", "High 10", "high10"},
                                        {"h264", "High 4:2:2", "high422"},
                                        {"h264", "High 4:4:4 Predictive", "high444"},
                                        {"hevc", "Main", "main"},
                                        {"hevc", "Main 10", "main10"}};
    if (video.level <= 0 || video.pixFmt.empty()) return std::nullopt;
    BridgeFormat format;
    for (const Profile& profile : kProfiles)
        if (video.codec == profile.codec && video.profile == profile.name) {
            format.codec = profile.codec;
            format.profile = profile.encoder;
        }
    const std::string& base = video.timeBase;
    // The profile is still empty when no table row matched both codec and profile name. Only time
    // bases of the form 1/N are taken, so "1/90000" gives a timescale of 90000 and "1001/30000" is
    // refused.
    if (format.profile.empty() || base.rfind("1/", 0) != 0) return std::nullopt;
    auto [next, error] =
        std::from_chars(base.data() + 2, base.data() + base.size(), format.timescale);
    if (error != std::errc() || next != base.data() + base.size() || format.timescale <= 0)
        return std::nullopt;
    // ffprobe gives an H.264 level times ten, so 41 becomes "4.1". HEVC levels are counted in
    // thirtieths, which this division would misread, and the level is left unset for them.
    if (format.codec == "h264")
        format.level = std::to_string(video.level / 10) + "." + std::to_string(video.level % 10);
    format.pixFmt = video.pixFmt;
    return format;
}

OtherStreams OtherStreamsOf(const std::vector<StreamInfo>& streams) {
    static const char* const kTextSubtitles[] = {"mov_text", "subrip", "ass",
                                                 "ssa",      "webvtt", "text"};
    OtherStreams other;
    for (const StreamInfo& stream : streams) {
        // Only subtitles that hold text can become SubRip cues; formats that store pictures match
        // none of the names and are dropped.
        bool text = stream.type == "subtitle" &&
                    std::find(std::begin(kTextSubtitles), std::end(kTextSubtitles), stream.codec) !=
                        std::end(kTextSubtitles);
        if (stream.type == "audio") other.sound.push_back(stream.index);
        if (text) other.subtitles.push_back(stream.index);
    }
    return other;
}

namespace {

// As the largest value it is neutral in std::min and lies after every real time in comparisons.
// Nothing may be added to it, as that would overflow.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// Where a stream of packets in decoding order can be cut. later[i]: the earliest frame to show
// among packets i and after; clean[i]: every frame before packet i shows before later[i], so a
// cut there keeps a gapless run of frames on either side.
struct CutPoints {
    std::vector<std::int64_t> later;
    std::vector<bool> clean;
};

// One pass from the back collects the earliest frame still to come, one from the front the latest
// frame already shown. For packets showing at 0, 120, 40, 80, 160 ms, later is 0, 40, 40, 80, 160,
// kNever. Cuts before packets 2 and 3 are not clean, since the frame at 120 has been passed while
// 40 or 80 is still to come; the cut before packet 4 is clean, as 120 < 160.
CutPoints CutPointsOf(const std::vector<VideoPacket>& video) {
    const size_t n = video.size();
    // One entry more than there are packets: index n is the cut behind the last one, where nothing
    // is left to show.
    CutPoints points{std::vector<std::int64_t>(n + 1, kNever), std::vector<bool>(n + 1)};
    for (size_t i = n; i-- > 0;) points.later[i] = std::min(points.later[i + 1], video[i].ptsUs);
    std::int64_t shown = std::numeric_limits<std::int64_t>::min();
    for (size_t i = 0; i <= n; ++i) {
        if (i > 0) shown = std::max(shown, video[i - 1].ptsUs);
        points.clean[i] = shown < points.later[i];
    }
    return points;
}

// The frames' presentation times in order, and what the exact cuts ask of them.
class FrameTimes {
public:
    explicit FrameTimes(const std::vector<VideoPacket>& video) {
        for (const VideoPacket& packet : video) {
            times_.push_back(packet.ptsUs);
            if (packet.key) keys_.push_back(packet.ptsUs);
        }
        // Packets arrive in decoding order, while the binary searches below need the times in
        // showing order.
        std::sort(times_.begin(), times_.end());
        std::sort(keys_.begin(), keys_.end());
    }
    // The last key frame showing at or before `us`; 0 (the file's start) when none does.
    std::int64_t KeyBefore(std::int64_t us) const {
        // upper_bound finds the first key frame after `us`, so the entry before it is the one
        // wanted. A key frame with a negative time is raised to 0, since no seek goes before the
        // file's start.
        auto at = std::upper_bound(keys_.begin(), keys_.end(), us);
        return at == keys_.begin() ? 0 : std::max<std::int64_t>(*(at - 1), 0);
    }
    // The first frame showing at or after `us`; kNever when none does.
    std::int64_t From(std::int64_t us) const {
        auto at = std::lower_bound(times_.begin(), times_.end(), us);
        return at == times_.end() ? kNever : *at;
    }
    // Where the last frame stops showing: a frame time after it.
    std::int64_t End() const {
        // Needs at least one frame, which PlanExactCuts ensures by returning early on an empty
        // list. The last frame is given the length of the gap before it, and a lone frame 40 ms.
        size_t n = times_.size();
        return times_[n - 1] + (n > 1 ? times_[n - 1] - times_[n - 2] : 40000);
    }
    // Halfway between the first frame at or after `us` and the one before (0 for the first,
    // kNever after the last): a seek there starts at that frame, an end there ends before it,
    // safe from rounding.
    std::int64_t Between(std::int64_t us) const {
        auto at = std::lower_bound(times_.begin(), times_.end(), us);
        if (at == times_.end()) return kNever;
        // With frames at 0, 40000 and 80000, asking for 50000 finds the frame at 80000 and gives
        // 60000. A seek there can only land on 80000, and an end there can only stop after 40000.
        return at == times_.begin() ? 0 : *(at - 1) + (*at - *(at - 1)) / 2;
    }

private:
    std::vector<std::int64_t> times_;
    std::vector<std::int64_t> keys_;
};

// The first packet of a key frame that shows from `fromUs` on and before `toUs`, from which
// every later frame decodes and shows after it; n when there is none.
size_t CopyStart(const std::vector<VideoPacket>& video, const CutPoints& points,
                 std::int64_t fromUs, std::int64_t toUs) {
    for (size_t i = 0; i < video.size(); ++i) {
        const VideoPacket& packet = video[i];
        // A clean cut alone is not enough. Behind a key frame showing at 200 there may come a
        // frame showing at 160 that also needs pictures from before the key frame; later[i] is
        // then 160 and not 200, and the key frame is passed over.
        if (packet.key && packet.ptsUs >= fromUs && packet.ptsUs < toUs && points.clean[i] &&
            points.later[i] == packet.ptsUs)
            return i;
    }
    return video.size();
}

// The last cut point after `start` before which no frame shows at or after `toUs`.
size_t CopyEnd(const std::vector<VideoPacket>& video, const CutPoints& points, size_t start,
               std::int64_t toUs) {
    // At least the key frame's own packet is copied. With packets showing at 0, 120, 40, 80, 160
    // ms, a start of 0 and a `toUs` of 140, the clean cut before packet 4 is the last one reached
    // before 160 ends the search. With a `toUs` of 100 the packet at 120 ends it at once and the
    // result stays 1.
    size_t best = start + 1;
    std::int64_t shown = video[start].ptsUs;
    for (size_t j = start + 1; j <= video.size(); ++j) {
        if (points.clean[j]) best = j;
        if (j == video.size()) break;
        shown = std::max(shown, video[j].ptsUs);
        if (shown >= toUs) break;
    }
    return best;
}

}  // namespace

// Each kept piece becomes at most three parts: a bridge from its first frame to the first usable
// key frame, a copy from there to the last usable cut, and a bridge over the rest. Without a
// usable key frame a single bridge covers it all. The parts meet without a gap, so their durations
// add up to the cut's own, which PartSounds relies on to find where each begins.
std::vector<ExactCut> PlanExactCuts(const std::vector<Piece>& kept,
                                    const std::vector<VideoPacket>& video) {
    std::vector<ExactCut> cuts;
    if (video.empty()) return cuts;
    const FrameTimes frames(video);
    const CutPoints points = CutPointsOf(video);
    for (const Piece& piece : kept) {
        const std::int64_t startUs = Micros(piece.start);
        const std::int64_t endUs = piece.tail ? kNever : Micros(piece.end);
        const std::int64_t first = frames.From(startUs);
        // No frame shows inside the piece, so it gets no cut and the result can be shorter than
        // `kept`. A tail that starts after the last frame ends here too, with kNever on both
        // sides.
        if (first >= endUs) continue;
        // For a tail, or a piece that outlasts the picture, From gives kNever and the end of the
        // last frame is used instead.
        const std::int64_t after = std::min(frames.From(endUs), frames.End());
        ExactCut cut{piece, {}, first, piece.tail ? -1 : after, after - first};
        // Decoding starts at a key frame: a seek elsewhere (in MPEG-TS) starts it mid-stream.
        auto bridge = [&](std::int64_t from, std::int64_t to) {
            // With frames every 40000, key frames at 0 and 2000000 and a bridge from 1000000 to
            // 2000000, the seek goes to 0, the first 980000 are decoded and thrown away, the end
            // lies at 1980000 and the duration is 1000000. An end of 0 means running to the end of
            // the file.
            const std::int64_t key = frames.KeyBefore(from);
            const std::int64_t end = frames.Between(to);
            cut.video.push_back({true, key, std::max<std::int64_t>(frames.Between(from) - key, 0),
                                 end == kNever ? 0 : end - key, to - from});
        };
        const size_t key = CopyStart(video, points, startUs, endUs);
        const size_t end =
            key == video.size() || piece.tail ? video.size() : CopyEnd(video, points, key, endUs);
        const std::int64_t keyUs = key == video.size() ? kNever : video[key].ptsUs;
        // The end of the copy is a decoding time counted from the key frame, halfway between the
        // last packet taken and the first one left out. 0 stands for a copy that runs to the last
        // packet.
        const std::int64_t decodedTo =
            end == video.size()
                ? 0
                : video[end - 1].dtsUs + (video[end].dtsUs - video[end - 1].dtsUs) / 2 - keyUs;
        // A copy ends after its key frame's time (ffmpeg refuses an end before its seek): a key
        // frame whose packet alone is all a range can copy, among its last frames, is bridged.
        if (key == video.size() || (end < video.size() && decodedTo <= 0)) {
            bridge(first, after);
        } else {
            if (keyUs > first) bridge(first, keyUs);
            // The time at which the first frame left out shows, so the closing bridge starts with
            // exactly that frame and none is lost or doubled.
            const std::int64_t copied = end == video.size() ? after : points.later[end];
            cut.video.push_back({false, keyUs, 0, decodedTo, copied - keyUs});
            if (copied < after) bridge(copied, after);
        }
        cuts.push_back(cut);
    }
    return cuts;
}

// Decides which parts carry sound, so that it is split as rarely as possible. The first part
// starts with the sound of the whole cut; a copied part beginning at least a second in takes over
// the rest. After an opening bridge of 1.5 s the copy carries the sound from there on; after one
// of 0.5 s the first part carries all of it. A closing bridge gets none, its sound being with the
// part before.
std::vector<std::optional<TimeSpan>> PartSounds(const ExactCut& cut) {
    // Longer than any sound frame (AAC at 8 kHz: 128 ms).
    constexpr std::int64_t kLeastSoundUs = 1000000;
    std::vector<std::optional<TimeSpan>> sounds(cut.video.size());
    if (sounds.empty()) return sounds;
    sounds[0] = TimeSpan{cut.fromUs, cut.toUs};
    // Points into the vector, which has its full size already; growing it in the loop would leave
    // the pointer dangling.
    std::optional<TimeSpan>* carrier = &sounds[0];
    std::int64_t startUs = cut.fromUs;
    for (size_t k = 1; k < cut.video.size(); ++k) {
        startUs += cut.video[k - 1].durationUs;
        if (cut.video[k].bridge || startUs - cut.fromUs < kLeastSoundUs) continue;
        (*carrier)->toUs = startUs;
        sounds[k] = TimeSpan{startUs, cut.toUs};
        carrier = &sounds[k];
    }
    return sounds;
}

// Copied video can only begin at a key frame, so each start moves back to the last one at or
// before it, and each end moves on to the first clean cut that loses no frame before the mark.
// With key frames at 8.4 s and 12 s, a start of 10 s becomes 8.4 s and is listed as moved by
// -1600000. Without packets the cuts stay at the marks.
CutPlan PlanCopyCuts(const std::vector<Piece>& kept, const std::vector<VideoPacket>& video) {
    const size_t n = video.size();
    const CutPoints points = CutPointsOf(video);
    const std::vector<std::int64_t>& later = points.later;
    const std::vector<bool>& clean = points.clean;

    CutPlan plan;
    for (const Piece& piece : kept) {
        const std::int64_t startUs = Micros(piece.start);
        const std::int64_t endUs = Micros(piece.end);
        CopyCut cut{startUs, endUs, endUs};
        // The last key frame at or before the start, else the first one.
        std::int64_t before = std::numeric_limits<std::int64_t>::min();
        std::int64_t first = std::numeric_limits<std::int64_t>::max();
        for (const VideoPacket& packet : video) {
            if (!packet.key) continue;
            first = std::min(first, packet.ptsUs);
            if (packet.ptsUs <= startUs) before = std::max(before, packet.ptsUs);
        }
        if (before != std::numeric_limits<std::int64_t>::min())
            cut.fromUs = std::max<std::int64_t>(before, 0);
        else if (first != std::numeric_limits<std::int64_t>::max())
            cut.fromUs = first;

        if (std::abs(cut.fromUs - startUs) >= kReportedMoveUs)
            plan.moved.push_back({piece.start, cut.fromUs - startUs});
        // A range that ends before the first key frame has no picture to cut.
        if (!piece.tail && cut.fromUs >= endUs) continue;
        if (!piece.tail && n > 0) {
            // Finds the first clean cut behind which every frame shows at or after the end. With
            // packets showing at 0, 120, 40, 80, 160 ms and an end at 100, that is the cut before
            // packet 4: the frame at 120 is copied too, because 40 and 80 follow it in decoding
            // order.
            size_t i = 0;
            while (i < n && !(clean[i] && later[i] >= endUs)) ++i;
            if (i == n) {
                // No cut inside the stream will do, so everything is copied: the end lies just
                // behind the last decoding time.
                cut.videoToUs = std::max(endUs, video[n - 1].dtsUs + 1);
            } else if (i > 0) {
                // Halfway between two decoding times, safe from rounding on either side.
                cut.videoToUs = video[i - 1].dtsUs + (video[i].dtsUs - video[i - 1].dtsUs) / 2;
                // Sound ends when the first frame left out would show. The picture's end above is
                // a decoding time, which differs from the showing time once frames are reordered.
                cut.audioToUs = later[i];
            }
            // Decoding times can lie before the showing time the cut starts from; the end is kept
            // behind the start so that the range is never empty or reversed.
            cut.videoToUs = std::max(cut.videoToUs, cut.fromUs + 1);
        }
        // The start has moved back into time the previous piece already copies, and two pieces
        // would play that stretch twice. They become one: kept ranges 0-10 and 12-20 with key
        // frames at 0 and 8 give a single piece 0-20, in which the deleted 10-12 stays.
        if (!plan.pieces.empty() && cut.fromUs < plan.pieces.back().copy.audioToUs) {
            CutPiece& previous = plan.pieces.back();
            previous.kept.end = piece.end;
            previous.kept.tail = piece.tail;
            previous.copy.videoToUs = cut.videoToUs;
            previous.copy.audioToUs = cut.audioToUs;
        } else {
            plan.pieces.push_back({piece, cut});
        }
    }
    return plan;
}

std::string MovedCutsList(const std::vector<MovedCut>& moved) {
    std::string text;
    for (size_t i = 0; i < moved.size(); ++i) {
        // Rounded to the nearest hundredth: a shift of -1600000 gives 160, shown as "1.60 s
        // earlier".
        std::int64_t hundredths = (std::abs(moved[i].shiftUs) + 5000) / 10000;
        char by[64];
        std::snprintf(by, sizeof by, " %lld.%02lld s %s", static_cast<long long>(hundredths / 100),
                      static_cast<long long>(hundredths % 100),
                      moved[i].shiftUs < 0 ? "earlier" : "later");
        text += (i ? ", " : "") + TimeText(moved[i].second) + by;
    }
    return text;
}

std::string MovedCutsText(const std::vector<MovedCut>& moved) {
    if (moved.empty()) return {};
    return " (cuts moved to key frames: " + MovedCutsList(moved) + ")";
}

namespace {

// "01:02:03,456" in microseconds; nothing when the text is not such a time.
std::optional<std::int64_t> SrtTime(std::string_view text) {
    if (text.size() != 12 || text[2] != ':' || text[5] != ':' || text[8] != ',')
        return std::nullopt;
    for (size_t i : {0, 1, 3, 4, 6, 7, 9, 10, 11}) {
        if (!IsDigit(text[i])) return std::nullopt;
    }
    auto number = [&](size_t at, size_t digits) {
        // Cannot throw, as the loop above has found digits at each of these places.
        return std::stoll(std::string(text.substr(at, digits)));
    };
    // "01:02:03,456" is 3723 seconds, then 3723456 milliseconds, then 3723456000 microseconds.
    return (((number(0, 2) * 60 + number(3, 2)) * 60 + number(6, 2)) * 1000 + number(9, 3)) * 1000;
}

// The times of a SubRip timing line, "00:00:01,000 --> 00:00:02,500".
std::optional<std::pair<std::int64_t, std::int64_t>> SrtTiming(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // 29 is the length of two times of 12 characters and the arrow of 5. Text behind them, such as
    // a position, is ignored.
    if (line.size() < 29 || line.substr(12, 5) != " --> ") return std::nullopt;
    std::optional<std::int64_t> start = SrtTime(line.substr(0, 12));
    std::optional<std::int64_t> end = SrtTime(line.substr(17, 12));
    if (!start || !end) return std::nullopt;
    return std::make_pair(*start, *end);
}

std::string SrtTimeText(std::int64_t us) {
    // Cue times are written in whole milliseconds; what is below one is dropped, not rounded.
    const std::int64_t ms = us / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld,%03lld",
                  static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return text;
}

}  // namespace

std::vector<SubtitleCue> CuesFromSrt(const std::string& text) {
    std::vector<std::string_view> lines;
    for (std::string_view rest = text; !rest.empty();) {
        size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    std::vector<SubtitleCue> cues;
    // A cue is recognised by its timing line alone, and its number is never read. For the lines
    // "1", timing, "Hello", "", "2", timing, the first cue is found at index 1, its text ends
    // before index 4 and, without the blank line, is "Hello".
    for (size_t i = 0; i < lines.size(); ++i) {
        auto timing = SrtTiming(lines[i]);
        if (!timing) continue;
        // The text runs to the next cue's number and timing, blank lines before it left out
        // (a blank line inside a text is kept).
        size_t end = i + 1;
        while (end < lines.size() && !(end + 1 < lines.size() && SrtTiming(lines[end + 1]))) ++end;
        size_t last = end;
        while (last > i + 1 && lines[last - 1].empty()) --last;
        std::string body;
        for (size_t k = i + 1; k < last; ++k)
            body += std::string(lines[k]) + (k + 1 < last ? "\n" : "");
        cues.push_back({timing->first, timing->second, body});
        // The loop's own step then moves to `end`, so the search always goes forward, even past a
        // cue without text.
        i = end - 1;  // the next cue's number
    }
    return cues;
}

std::string SrtFromCues(const std::vector<SubtitleCue>& cues) {
    std::string text;
    for (size_t i = 0; i < cues.size(); ++i) {
        // Cues are numbered anew from 1, since cutting may have dropped or split some. The blank
        // line closes each cue.
        text += std::to_string(i + 1) + "\n" + SrtTimeText(cues[i].startUs) + " --> " +
                SrtTimeText(cues[i].endUs) + "\n" + cues[i].text + "\n\n";
    }
    return text;
}

// Maps each cue onto the joined file: the part inside each kept stretch is moved by the length of
// the stretches before it. With 0-10 s and 20-30 s kept, a cue at 8-22 s gives 8-10 and 10-12,
// which are merged to 8-12. The stretches must be in order, and one with a negative end runs to
// the end of the file.
std::vector<SubtitleCue> CutCues(const std::vector<SubtitleCue>& cues,
                                 const std::vector<TimeSpan>& kept) {
    std::vector<SubtitleCue> cut;
    for (const SubtitleCue& cue : cues) {
        std::int64_t offsetUs = 0;  // where the stretch begins in the joined file
        for (const TimeSpan& span : kept) {
            const std::int64_t from = std::max(cue.startUs, span.fromUs);
            const std::int64_t to = span.toUs < 0 ? cue.endUs : std::min(cue.endUs, span.toUs);
            if (from < to) {
                SubtitleCue piece{offsetUs + from - span.fromUs, offsetUs + to - span.fromUs,
                                  cue.text};
                // The cue went on over the cut before: it shows on.
                if (!cut.empty() && cut.back().text == cue.text &&
                    cut.back().endUs == piece.startUs) {
                    cut.back().endUs = piece.endUs;
                } else {
                    cut.push_back(piece);
                }
            }
            // An open stretch has no length to add to the offset, so nothing can follow it.
            if (span.toUs < 0) break;
            offsetUs += span.toUs - span.fromUs;
        }
    }
    // The pieces were gathered cue by cue, so where cues overlap a later cue's first piece can
    // start before an earlier cue's last one.
    std::stable_sort(cut.begin(), cut.end(), [](const SubtitleCue& a, const SubtitleCue& b) {
        return a.startUs < b.startUs;
    });
    return cut;
}

Command PieceCommand(const std::string& ffmpeg, const std::string& input, const CutPiece& piece,
                     const std::string& crop, const std::string& piecePath) {
    // A crop re-encodes and can therefore cut at the marked seconds themselves; a copy has to use
    // the times PlanCopyCuts moved to key frames.
    const Piece& kept = piece.kept;
    if (!crop.empty()) {
        return kept.tail ? CmdTailCrop(ffmpeg, input, kept.start, crop, piecePath)
                         : CmdCutCrop(ffmpeg, input, kept.start, kept.end, crop, piecePath);
    }
    return kept.tail ? CmdTailCopy(ffmpeg, input, piece.copy.fromUs, piecePath)
                     : CmdCutCopy(ffmpeg, input, piece.copy, piecePath);
}

std::string ConcatLine(const std::string& path) {
    std::string line = "file '";
    for (char c : path) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // written and a new quote opened: it's becomes 'it'\''s'.
        if (c == '\'')
            line += "'\\''";
        else
            line += c;
    }
    return line + "'";
}

std::string ConcatList(const std::vector<ConcatEntry>& entries) {
    std::string text;
    for (const ConcatEntry& entry : entries) {
        text += ConcatLine(entry.path) + "\r\n";
        // A duration belongs to the file line directly above it, so the order counts. Without a
        // known length the line is left out and ffmpeg goes by the file itself.
        if (entry.durationUs > 0) text += "duration " + SecondsText(entry.durationUs) + "\r\n";
    }
    return text;
}

void StripUtf8Bom(const std::string& path) {
    std::string content;
    {
        // The reader lives in a block of its own so that it is closed before the same file is
        // opened for writing, which empties it.
        std::ifstream in(path, std::ios::binary);
        if (!in) return;
        content.assign(std::istreambuf_iterator<char>(in), {});
    }
    // A file without the mark is left untouched, so calling this twice does no harm.
    if (content.size() < 3 || content.compare(0, 3, "\xEF\xBB\xBF") != 0) return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content.substr(3);
}

}  // namespace velmora
