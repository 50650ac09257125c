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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal count of seconds ("-0.08", "1.480000") in whole microseconds (further digits
// dropped); nothing when the text is not one, such as "N/A".
std::optional<std::int64_t> MicrosFromText(std::string_view text) {
    const char* at = text.data();
    const char* end = at + text.size();
    bool negative = at != end && *at == '-';
    if (negative) ++at;
    std::int64_t whole = 0;
    auto [next, error] = std::from_chars(at, end, whole);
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
    if (next != end) return std::nullopt;
    for (; places < 6; ++places) fraction *= 10;
    std::int64_t us = whole * 1000000 + fraction;
    return negative ? -us : us;
}

// The value of `key` ("|pts_time=") in one line of ffprobe's compact output
// ("packet|pts_time=1.48|flags=K_"); empty when the line has none.
std::string_view Field(std::string_view line, std::string_view key) {
    size_t at = line.find(key);
    if (at == std::string_view::npos) return {};
    at += key.size();
    return line.substr(at, line.find('|', at) - at);
}

std::int64_t Micros(int seconds) { return static_cast<std::int64_t>(seconds) * 1000000; }

// Moves of less than this (about a frame) are not worth a word: the marks are whole seconds.
constexpr std::int64_t kReportedMoveUs = 50000;

}  // namespace

std::string TimeText(int seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2d:%.2d", seconds / 60, seconds % 60);
    return text;
}

int DurationFromProbe(const std::string& text) {
    double seconds = DurationSeconds(text);
    return seconds > 0 ? static_cast<int>(seconds) : 0;
}

std::string VideoSizeFromProbe(const std::string& text) {
    const std::string key = "Video:";
    size_t at = text.find(key);
    if (at == std::string::npos) return {};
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
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
    return path.substr(0, dot) + ext;
}

std::string SuggestedOutput(const std::string& input) { return ChangeFileExt(input, "cit.mp4"); }

std::string EditedOutput(const std::string& folder, const std::string& input) {
    return JoinPath(folder, ChangeFileExt(FileNamePart(input), "_edited.mp4"));
}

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
    if (cursor < duration) pieces.push_back({cursor, 0, true});
    return pieces;
}

std::string PieceFileName(const Piece& piece) {
    return "seg_" + std::to_string(piece.start) + "_" +
           (piece.tail ? std::string("end") : std::to_string(piece.end)) + ".mp4";
}

std::vector<VideoPacket> VideoPacketsFromProbe(const std::string& text) {
    std::vector<VideoPacket> packets;
    std::int64_t start = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.rfind("format|", 0) == 0) {
            if (auto time = MicrosFromText(Field(line, "|start_time="))) start = *time;
        } else if (line.rfind("packet|", 0) == 0) {
            auto pts = MicrosFromText(Field(line, "|pts_time="));
            if (!pts) continue;
            auto dts = MicrosFromText(Field(line, "|dts_time="));
            bool key = Field(line, "|flags=").find('K') != std::string_view::npos;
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

CutPlan PlanCopyCuts(const std::vector<Piece>& kept, const std::vector<VideoPacket>& video) {
    const size_t n = video.size();
    // later[i]: the earliest frame to show among packets i and after. A cut before packet i keeps
    // a gapless run of frames when every frame before i shows before later[i].
    std::vector<std::int64_t> later(n + 1, std::numeric_limits<std::int64_t>::max());
    for (size_t i = n; i-- > 0;) later[i] = std::min(later[i + 1], video[i].ptsUs);
    std::vector<bool> clean(n + 1);
    std::int64_t shown = std::numeric_limits<std::int64_t>::min();
    for (size_t i = 0; i <= n; ++i) {
        if (i > 0) shown = std::max(shown, video[i - 1].ptsUs);
        clean[i] = shown < later[i];
    }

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
            size_t i = 0;
            while (i < n && !(clean[i] && later[i] >= endUs)) ++i;
            if (i == n) {
                cut.videoToUs = std::max(endUs, video[n - 1].dtsUs + 1);
            } else if (i > 0) {
                // Halfway between two decoding times, safe from rounding on either side.
                cut.videoToUs = video[i - 1].dtsUs + (video[i].dtsUs - video[i - 1].dtsUs) / 2;
                cut.audioToUs = later[i];
            }
            cut.videoToUs = std::max(cut.videoToUs, cut.fromUs + 1);
        }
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

std::string MovedCutsText(const std::vector<MovedCut>& moved) {
    if (moved.empty()) return {};
    std::string text = " (cuts moved to key frames: ";
    for (size_t i = 0; i < moved.size(); ++i) {
        std::int64_t hundredths = (std::abs(moved[i].shiftUs) + 5000) / 10000;
        char by[64];
        std::snprintf(by, sizeof by, " %lld.%02lld s %s", static_cast<long long>(hundredths / 100),
                      static_cast<long long>(hundredths % 100),
                      moved[i].shiftUs < 0 ? "earlier" : "later");
        text += (i ? ", " : "") + TimeText(moved[i].second) + by;
    }
    return text + ")";
}

Command PieceCommand(const std::string& ffmpeg, const std::string& input, const CutPiece& piece,
                     const std::string& crop, const std::string& piecePath) {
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
        if (c == '\'')
            line += "'\\''";
        else
            line += c;
    }
    return line + "'";
}

std::string ConcatList(const std::vector<std::string>& piecePaths) {
    std::string text;
    for (const std::string& path : piecePaths) text += ConcatLine(path) + "\r\n";
    return text;
}

void StripUtf8Bom(const std::string& path) {
    std::string content;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) return;
        content.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (content.size() < 3 || content.compare(0, 3, "\xEF\xBB\xBF") != 0) return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content.substr(3);
}

}  // namespace velmora
