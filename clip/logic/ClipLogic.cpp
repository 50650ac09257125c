#include "ClipLogic.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "Text.h"

namespace velmora {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number in text[from, from + 2), 0 when it is not one.
int TwoDigitField(const std::string& text, size_t from) {
    if (from >= text.size()) return 0;
    std::string field = text.substr(from, 2);
    int value = 0;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    return error == std::errc() && end == field.data() + field.size() ? value : 0;
}

}  // namespace

std::string TimeText(int seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2d:%.2d", seconds / 60, seconds % 60);
    return text;
}

int DurationFromProbe(const std::string& text) {
    const std::string key = "Duration:";
    size_t at = text.find(key);
    if (at == std::string::npos) return 0;
    // The blank after the key goes too; the time follows as HH:MM:SS.ff.
    std::string rest = text.substr(std::min(text.size(), at + key.size() + 1));
    return TwoDigitField(rest, 0) * 3600 + TwoDigitField(rest, 3) * 60 + TwoDigitField(rest, 6);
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

Command PieceCommand(const std::string& ffmpeg, const std::string& input, const Piece& piece,
                     const std::string& crop, const std::string& piecePath) {
    if (!crop.empty()) {
        return piece.tail ? CmdTailCrop(ffmpeg, input, piece.start, crop, piecePath)
                          : CmdCutCrop(ffmpeg, input, piece.start, piece.end, crop, piecePath);
    }
    Command cmd = piece.tail ? CmdTailCopy(ffmpeg, input, piece.start, piecePath)
                             : CmdCutCopy(ffmpeg, input, piece.start, piece.end, piecePath);
    if (piece.start == 0) {
        auto seek = std::find(cmd.begin(), cmd.end(), "-ss");
        if (seek != cmd.end()) cmd.erase(seek, seek + 2);
    }
    return cmd;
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
