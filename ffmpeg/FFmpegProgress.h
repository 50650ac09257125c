#pragma once
// How far an ffmpeg run has come, read from what it writes while it works: its "-progress"
// lines on standard output (out_time_us, speed, progress=end) and, for the length of the
// input, the "Duration:" line of its console text.

#include <string>
#include <string_view>

#include "core/Text.h"
#include "ffmpeg/FFmpegTool.h"

namespace velmora {

// `cmd` with ffmpeg's progress lines going to standard output ten times a second, and its
// statistics line left out of the console text.
Command WithProgress(Command cmd);

// A run's figures; below 0 means not known.
struct ProgressFigures {
    double fraction = -1;     // 0 to 1
    double secondsLeft = -1;  // of the running step
    double speed = -1;        // seconds of media a second, as ffmpeg reports it
};

// "42% - 1:23 left - 3.1x": the percent (rounded down), the time left (m:ss, h:mm:ss from an
// hour on) and the speed with one decimal, each left out when it is not known.
std::string ProgressText(const ProgressFigures& figures);
// A time of whole seconds as m:ss, or h:mm:ss from an hour on.
std::string ClockText(long seconds);

// Seconds of the first "Duration: HH:MM:SS.ff" in ffmpeg's console text (the key, one blank, the
// time; the hours have more digits from 100 hours on); below 0 when there is none. A field that
// is not digits counts as 0, so "N/A" gives 0. The one reading of that line: the progress of a
// run and the clip editor's probe both take it.
double DurationSeconds(std::string_view text);

// Reads one run's output as it comes, line by line (a line is held up to kLineLimit bytes).
class ProgressReader {
public:
    static constexpr std::size_t kLineLimit = 4096;
    // `expectedSeconds`: how long the output will be, when the caller knows it (a cut);
    // otherwise the input's "Duration:" line is taken.
    explicit ProgressReader(double expectedSeconds = -1) : totalSeconds_(expectedSeconds) {}

    void FeedOutput(std::string_view piece);
    void FeedErrors(std::string_view piece);
    ProgressFigures Figures() const;
    bool Ended() const { return ended_; }

private:
    void OutputLine(std::string_view line);

    LineSplitter outputLines_{kLineLimit};
    LineSplitter errorLines_{kLineLimit};
    bool durationSeen_ = false;
    double totalSeconds_;
    double doneSeconds_ = 0;
    double speed_ = -1;
    bool ended_ = false;
};

}  // namespace velmora
