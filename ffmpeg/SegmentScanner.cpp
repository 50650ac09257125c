#include "ffmpeg/SegmentScanner.h"

#include <charconv>
#include <string>
#include <system_error>

#include "core/Result.h"

namespace velmora {
namespace {

// The whole number that `text` begins with, blanks before it skipped.
Result<int> LeadingNumber(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t\n\v\f\r");
    if (start == std::string_view::npos) return Failure{"no number"};
    text.remove_prefix(start);
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc()) return Failure{"no number"};
    return number;
}

// The number after `label` in `line`, or -1.
int NumberAfter(const std::string& line, const std::string& label) {
    std::size_t at = line.find(label);
    if (at == std::string::npos) return -1;
    const Result<int> number = LeadingNumber(std::string_view(line).substr(at + label.size()));
    return number ? *number : -1;
}

// The report of a left-out part in one line of ffmpeg's error output.
std::optional<SegmentFailure> FailureIn(const std::string& line) {
    // What ffmpeg 5.1 prints when it leaves part of a playlist out, and where in each line the
    // segment and playlist numbers stand.
    struct Report {
        const char* text;
        const char* segmentLabel;
        const char* playlistLabel;
    };
    static const Report kReports[] = {
        {"Failed to open segment ", "Failed to open segment ", " of playlist "},
        {"failed too many times, skipping", "Segment ", " of playlist "},
        {"Failed to open an initialization section", nullptr, " in playlist "},
        {"Unable to open key file ", nullptr, nullptr},
        {"Unable to read key file ", nullptr, nullptr},
        {"segments ahead, expired from playlists", nullptr, nullptr},
        // ffmpeg's HTTP reader, when a connection ends inside a body: the rest of that
        // segment is lost, and the demuxer goes on with the next one.
        {"Stream ends prematurely at ", nullptr, nullptr},
    };
    for (const Report& report : kReports) {
        std::size_t at = line.find(report.text);
        if (at == std::string::npos) continue;
        // The message starts after ffmpeg's "[hls @ 0x...] " context.
        std::size_t start = line.rfind("] ", at);
        SegmentFailure failure;
        failure.message = line.substr(start == std::string::npos ? 0 : start + 2);
        if (report.segmentLabel) failure.segment = NumberAfter(line, report.segmentLabel);
        if (report.playlistLabel) failure.playlist = NumberAfter(line, report.playlistLabel);
        return failure;
    }
    return std::nullopt;
}

}  // namespace

std::optional<SegmentFailure> FirstSegmentFailure(const std::string& ffmpegOutput) {
    SegmentFailureScanner scanner;
    scanner.Feed(ffmpegOutput);
    return scanner.Finish();
}

void SegmentFailureScanner::Feed(std::string_view piece) {
    if (first_) return;
    lines_.Feed(piece, [this](std::string_view line) {
        if (!first_) first_ = FailureIn(std::string(line));
    });
}

std::optional<SegmentFailure> SegmentFailureScanner::Finish() {
    if (!first_) first_ = FailureIn(lines_.Rest());
    return first_;
}

}  // namespace velmora
