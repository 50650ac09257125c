#pragma once
// What the program's arguments ask for. Free of Qt, so that --help and --version are answered
// before any window (or display) is needed.

#include <optional>
#include <string>
#include <vector>

#include "core/RequestOptions.h"
#include "playlist/Tracks.h"

namespace velmora {

// A stretch of a video given on the command line, in whole seconds.
struct TimeRange {
    int from = 0;
    int to = 0;
};

// A job done from the terminal without a window: `velmora convert|record|batch|cut|probe ...`.
struct ConsoleJob {
    enum class Kind { Convert, Record, Batch, Cut, Probe };
    Kind kind = Kind::Convert;
    std::string input;   // INPUT, URL, ROOT or FILE
    std::string output;  // -o: a file or a folder; empty for the current folder
    bool quiet = false;  // -q: no progress
    // convert, record: --reencode (fast mode off); cut: re-encoded without a crop
    bool reencode = false;
    double forSeconds = 0;  // record: --for, in seconds; 0 until the stream's end or Ctrl+C
    // cut: the stretches of --delete, or of --keep with `keep`, in the order given.
    std::vector<TimeRange> ranges{};
    bool keep = false;
    std::string crop{};     // cut: --crop W:H:X:Y
    bool separate = false;  // cut: --separate, a file per kept stretch
    bool chapters = false;  // cut: --chapters, a chapter at the start of each kept stretch
    bool json = false;      // probe: --json
};

struct CommandLine {
    enum class Action { Start, RunJob, PrintHelp, PrintVersion, Fail };
    Action action = Action::Start;
    std::string input;  // Start: the text for the input box, empty for none
    std::string error;  // Fail: the lines for standard error
    // Start: the request options of --header, --referer, --user-agent and --cookies, for the
    // main window's request headers.
    RequestOptions requests{};
    // Start: the tracks of --variant, --audio and --subs, for the main window's choice of tracks.
    playlist::TrackRequest tracks{};
    // RunJob: the job; the request options and tracks above apply to it.
    ConsoleJob job{};
    // Start: --clip was given: the clip editor opens, with its video `clip` loaded (none when
    // --clip ends the arguments, as a desktop action started without a file gives it).
    bool openClip = false;
    std::string clip{};
};

// Reads the arguments that follow the program name. A file: address (as file managers pass
// it) becomes the local path it names.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The seconds of a duration: "90s", "45m", "2h", or a clock time "1:30:00", "90". Nothing when
// it is none, or not above 0.
std::optional<double> ParseDuration(const std::string& text);
// The stretches of "FROM-TO[,FROM-TO...]", each time whole seconds as "12", "0:12" or "1:02:03",
// FROM before TO; nothing when the text is not such a list.
std::optional<std::vector<TimeRange>> ParseRanges(const std::string& text);

// What --help prints.
std::string HelpText();
// What --version prints for the program's file version text.
std::string VersionText(const std::string& version);

}  // namespace velmora
