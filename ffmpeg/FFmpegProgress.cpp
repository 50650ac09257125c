/*
 * Turns what ffmpeg writes while it works into figures and a status text. ProgressReader is fed
 * two streams in pieces: standard output gives the seconds done, the speed and the end, the
 * console text gives the input's length. Figures combines whatever has arrived so far. The number
 * helpers answer -1 for text they cannot read, and the code that calls them decides whether that
 * means unknown, zero or keep the old value.
 */
#include "ffmpeg/FFmpegProgress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/Text.h"

namespace velmora {
namespace {

// A number at the start of `text`; below 0 when there is none.
double NumberAt(std::string_view text) {
    std::string copy(text.substr(0, 32));
    char* end = nullptr;
    double value = std::strtod(copy.c_str(), &end);
    return end == copy.c_str() ? -1 : value;
}

constexpr std::string_view kDigits = "0123456789";

// The `count` characters of `text` from `at` as a whole number; below 0 when they are not all
// digits (a field that is malformed or cut short).
double FieldAt(std::string_view text, std::size_t at, std::size_t count) {
    // The clamp keeps substr from throwing when `at` lies past the end; the short field then fails
    // the size check.
    std::string_view field = text.substr(std::min(text.size(), at), count);
    if (field.size() != count || field.find_first_not_of(kDigits) != std::string_view::npos)
        return -1;
    return NumberAt(field);
}

}  // namespace

std::string ClockText(long seconds) {
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
    return text;
}

Command WithProgress(Command cmd) {
    if (cmd.empty()) return cmd;
    // Right after the program path, so ahead of the inputs and the output.
    cmd.insert(cmd.begin() + 1, {"-progress", "pipe:1", "-stats_period", "0.1", "-nostats"});
    return cmd;
}

std::string ProgressText(const ProgressFigures& figures) {
    std::string text;
    auto add = [&text](const std::string& part) { text += (text.empty() ? "" : " - ") + part; };
    if (figures.fraction >= 0) {
        int percent = static_cast<int>(std::floor(std::min(figures.fraction, 1.0) * 100));
        add(std::to_string(percent) + "%");
    }
    if (figures.secondsLeft >= 0) add(ClockText(std::lround(figures.secondsLeft)) + " left");
    if (figures.speed >= 0) {
        char speed[32];
        std::snprintf(speed, sizeof speed, "%.1fx", figures.speed);
        add(speed);
    }
    return text;
}

double DurationSeconds(std::string_view text) {
    const std::string_view key = "Duration:";
    std::size_t at = text.find(key);
    if (at == std::string_view::npos) return -1;
    // The one blank that ffmpeg writes after the key goes too.
    std::string_view rest = text.substr(std::min(text.size(), at + key.size() + 1));
    // HH:MM:SS.ff; from 100 hours on the hours have more digits and the rest moves along.
    std::size_t hourDigits = std::min(rest.find_first_not_of(kDigits), rest.size());
    // For "100:02:03" the three digits before the colon give 3, which puts the minutes at 4 and
    // the seconds at 7; text such as "N/A" falls back to 2.
    std::size_t hours = hourDigits > 2 && rest.substr(hourDigits, 1) == ":" ? hourDigits : 2;
    double seconds = FieldAt(rest, hours + 4, 2);
    // The fraction after whole seconds: ".45".
    std::string_view fraction = rest.substr(std::min(rest.size(), hours + 6));
    // A lone "." would read as -1 and take a second off, hence the digit required right after it.
    if (seconds >= 0 && StartsWith(fraction, ".") && fraction.find_first_of(kDigits) == 1)
        seconds += NumberAt(fraction);
    // An unreadable field is -1 and would subtract an hour or a minute without the max.
    // "01:02:03.45" gives 3600 + 120 + 3.45 = 3723.45.
    return std::max(0.0, FieldAt(rest, 0, hours)) * 3600 +
           std::max(0.0, FieldAt(rest, hours + 1, 2)) * 60 + std::max(0.0, seconds);
}

void ProgressReader::FeedOutput(std::string_view piece) {
    outputLines_.Feed(piece, [this](std::string_view line) { OutputLine(line); });
}

void ProgressReader::FeedErrors(std::string_view piece) {
    if (durationSeen_) return;
    errorLines_.Feed(piece, [this](std::string_view line) {
        // One piece may hold several lines, so the flag is asked again for each.
        if (durationSeen_ || line.find("Duration: ") == std::string_view::npos) return;
        durationSeen_ = true;
        if (totalSeconds_ < 0) totalSeconds_ = DurationSeconds(line);
    });
}

void ProgressReader::OutputLine(std::string_view line) {
    if (StartsWith(line, "out_time_us=")) {
        double us = NumberAt(line.substr(12));
        // A position that is negative or no number leaves the last one standing, while an
        // unreadable speed becomes unknown again.
        if (us >= 0) doneSeconds_ = us / 1e6;
    } else if (StartsWith(line, "speed=")) {
        speed_ = NumberAt(line.substr(6));
    } else if (line == "progress=end") {
        ended_ = true;
    }
}

ProgressFigures ProgressReader::Figures() const {
    ProgressFigures figures;
    figures.speed = speed_;
    if (ended_) {
        figures.fraction = 1;
        figures.secondsLeft = 0;
    } else if (totalSeconds_ > 0) {
        // With 120 s in all, 30 s done and speed 3, the fraction is 0.25 and 90 / 3 = 30 s are
        // left.
        figures.fraction = std::clamp(doneSeconds_ / totalSeconds_, 0.0, 1.0);
        if (speed_ > 0) figures.secondsLeft = std::max(0.0, totalSeconds_ - doneSeconds_) / speed_;
    }
    return figures;
}

}  // namespace velmora
