/*
 * Turns the program's arguments into one CommandLine value that says what to do: open the window,
 * run a job without it, print the help or version, or fail with a message. ParseCommandLine hands
 * over to ParseJob when the first argument names a job; otherwise it reads the window's options
 * itself. Both read from left to right through ValueOf, TakeValue and TakeInput, and the first
 * mistake or help request ends the parse and drops what was read before it. Checks that need the
 * whole line, such as ValueMistake, follow the loop.
 */
#include "app/cli/CommandLine.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

namespace velmora {
namespace {

// Adds the program's name, the pointer to the help and the closing newline, so callers pass the
// bare phrase without any of them.
CommandLine Mistake(const std::string& message) {
    return {CommandLine::Action::Fail,
            {},
            "velmora: " + message + "\nTry 'velmora --help' for more information.\n"};
}

// The cast matters where char is signed: a byte of 0x80 or more would reach isxdigit as a negative
// number, for which its behaviour is undefined.
bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The local path that a file: address names; nothing when it names another host or holds a
// character that no path can hold. A "%" without two hex digits stays as it is.
std::optional<std::string> LocalPathOf(const std::string& address) {
    std::string rest = address.substr(5);  // after "file:"
    if (rest.compare(0, 2, "//") == 0) {
        // The search starts behind the two slashes, so "///tmp/a.ts" finds its third slash at 2
        // and has an empty host, which counts as this computer.
        size_t slash = rest.find('/', 2);
        if (slash == std::string::npos) return std::nullopt;
        std::string host = rest.substr(2, slash - 2);
        if (!host.empty() && strcasecmp(host.c_str(), "localhost") != 0) return std::nullopt;
        rest.erase(0, slash);
    }
    // Both "file:/tmp/a.ts" and the form with a host must arrive here with an absolute path;
    // "file:a.ts" is refused.
    if (rest.empty() || rest[0] != '/') return std::nullopt;
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && IsHexDigit(rest[i + 1]) &&
            IsHexDigit(rest[i + 2])) {
            path += static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
            // With the loop's own step this passes the "%" and both digits. A decoded character is
            // not looked at again, so "%2541" gives "%41" and not "A".
            i += 2;
        } else {
            path += rest[i];
        }
    }
    // A "%00" decodes to a NUL, at which C file calls would end the path early and so open another
    // file than the one named.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

// Where an option that takes a value puts it; nullptr for any other option.
std::string* ValueOf(const std::string& name, CommandLine& command) {
    RequestOptions& requests = command.requests;
    if (name == "--variant") return &command.tracks.variant;
    if (name == "--audio") return &command.tracks.audio;
    if (name == "--subs") return &command.tracks.subs;
    if (name == "--referer") return &requests.referer;
    if (name == "--user-agent") return &requests.userAgent;
    if (name == "--cookies") return &requests.cookieFile;
    // The lookup itself appends an empty entry, so ask once per option given and fill the entry
    // before the next --header, which may move the vector's storage. The other options have one
    // field each, and a repeated one replaces its earlier value.
    if (name == "--header") return &requests.headers.emplace_back();
    if (name == "--clip") return &command.clip;
    return nullptr;
}

// A file: address in `text` replaced by the local path it names; false when it names none.
bool ToLocalPath(std::string& text) {
    // Text without the scheme, plain paths and http addresses included, passes unchanged. On
    // failure the text also stays as it was.
    if (strncasecmp(text.c_str(), "file:", 5) != 0) return true;
    std::optional<std::string> path = LocalPathOf(text);
    if (path) text = *path;
    return path.has_value();
}

// The clip editor cuts MP4, MOV, Matroska and MPEG-TS files.
bool IsClipFile(const std::string& path) {
    // Looking for the last dot or slash together keeps a dot in a folder's name from counting:
    // "/a.d/film" stops at the slash and has no extension.
    const size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return false;
    const std::string ext = path.substr(dot + 1);
    for (const char* known : {"mp4", "mov", "mkv", "ts"})
        if (strcasecmp(ext.c_str(), known) == 0) return true;
    return false;
}

// What a conversion could not use: a header that cannot be sent, a cookie file that does not
// read, a track option of no form it knows.
std::optional<std::string> ValueMistake(const CommandLine& command) {
    // The headers are checked against the input, so command.input must be set before this is
    // called. What Make builds here is dropped; only its error is of use.
    if (Result<RequestHeaders> made = RequestHeaders::Make(command.requests, command.input); !made)
        return made.Error();
    if (Result<void> tracks = playlist::CheckTrackRequest(command.tracks); !tracks)
        return tracks.Error();
    return std::nullopt;
}

// The value of the option at `i`: after its "=", else the next argument, which `i` then passes.
std::optional<std::string> TakeValue(const std::vector<std::string>& args, std::size_t& i) {
    const std::string& arg = args[i];
    const std::size_t equals = arg.find('=');
    if (equals != std::string::npos) return arg.substr(equals + 1);
    // The next argument is taken whatever it looks like, even with a leading "-". Moving the
    // caller's index keeps its loop from reading the value again as an option or INPUT.
    if (i + 1 < args.size()) return args[++i];
    return std::nullopt;
}

// Takes `arg` as the INPUT; the mistake when it cannot be one.
std::optional<std::string> TakeInput(const std::string& arg, bool& haveInput, std::string& input) {
    // A flag of its own, rather than a test for an empty `input`, makes an empty argument count as
    // the one INPUT too.
    if (haveInput) return "only one INPUT can be given";
    haveInput = true;
    input = arg;
    if (!ToLocalPath(input)) return "'" + arg + "' does not name a file on this computer";
    return std::nullopt;
}

using Kind = ConsoleJob::Kind;

// These names are compared with the first argument only, so "velmora -- convert" opens the window
// with "convert" as its INPUT.
const struct {
    const char* name;
    Kind kind;
} kJobs[] = {{"convert", Kind::Convert},
             {"record", Kind::Record},
             {"batch", Kind::Batch},
             {"cut", Kind::Cut},
             {"probe", Kind::Probe}};

// Whether a job of `kind` takes the option `name`: -o and -q every one; the request and track
// options those that read an address.
bool JobTakes(Kind kind, const std::string& name) {
    if (name == "-o" || name == "--output" || name == "-q" || name == "--quiet") return true;
    // Batch and cut work on local folders and files, so the request and track options are refused
    // for them.
    const bool address = kind == Kind::Convert || kind == Kind::Record || kind == Kind::Probe;
    if (name == "--reencode") return kind != Kind::Batch && kind != Kind::Probe;
    if (name == "--for") return kind == Kind::Record;
    for (const char* cut : {"--delete", "--keep", "--crop", "--separate", "--chapters"})
        if (name == cut) return kind == Kind::Cut;
    if (name == "--json") return kind == Kind::Probe;
    for (const char* request :
         {"--variant", "--audio", "--subs", "--referer", "--user-agent", "--cookies", "--header"})
        if (name == request) return address;
    return false;
}

// Where a job's option `name` that takes no value is noted; nullptr for any other option.
bool* FlagOf(const std::string& name, ConsoleJob& job) {
    if (name == "-q" || name == "--quiet") return &job.quiet;
    if (name == "--reencode") return &job.reencode;
    if (name == "--json") return &job.json;
    if (name == "--separate") return &job.separate;
    if (name == "--chapters") return &job.chapters;
    return nullptr;
}

// Sets the job's option `name` from `value`; the mistake when the value has no form it knows.
std::optional<std::string> SetJobValue(ConsoleJob& job, const std::string& name,
                                       const std::string& value) {
    // ParseJob comes here last, after JobTakes has refused foreign options and FlagOf and ValueOf
    // have taken theirs. That leaves -o, --for, --crop, --delete and --keep, which is why the
    // final else needs no test of the name; a new option with a value needs its own branch before
    // it.
    if (name == "-o" || name == "--output") {
        job.output = value;
    } else if (name == "--for") {
        std::optional<double> seconds = ParseDuration(value);
        if (!seconds) return "'" + value + "' is no duration (90s, 45m, 2h or 1:30:00)";
        job.forSeconds = *seconds;
    } else if (name == "--crop") {
        job.crop = value;
    } else {  // --delete, --keep
        // A list that ParseRanges accepts has at least one stretch, so a filled `ranges` proves
        // that --delete or --keep was already given.
        if (!job.ranges.empty()) return "give one --delete or --keep";
        std::optional<std::vector<TimeRange>> ranges = ParseRanges(value);
        if (!ranges) return "'" + value + "' is no list of FROM-TO stretches in whole seconds";
        job.ranges = *ranges;
        job.keep = name == "--keep";
    }
    return std::nullopt;
}

// The job after its name: its options, and the request and track options of the window.
CommandLine ParseJob(Kind kind, const std::vector<std::string>& args) {
    CommandLine result;
    result.action = CommandLine::Action::RunJob;
    ConsoleJob& job = result.job;
    job.kind = kind;
    bool haveInput = false;
    bool optionsEnded = false;
    // Starts at 1, as args[0] is the job's name.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const std::string name = arg.substr(0, arg.find('='));
        // A lone "-" is too short to be an option and counts as the INPUT, as does everything
        // after "--".
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            if (auto mistake = TakeInput(arg, haveInput, job.input)) return Mistake(*mistake);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            return {CommandLine::Action::PrintHelp, {}, {}};
        } else if (!JobTakes(kind, name)) {
            // This test stands before the lookups because ValueOf also knows --clip, which belongs
            // to the window alone.
            return Mistake(args[0] + " takes no option '" + arg + "'");
        } else if (bool* flag = FlagOf(name, job)) {
            *flag = true;
        } else if (std::optional<std::string> value = TakeValue(args, i); !value) {
            // FlagOf was asked first, so an option without a value never swallows the argument
            // behind it: in "probe --json a.m3u8" the address stays the INPUT.
            return Mistake("option '" + name + "' needs a value");
        } else if (std::string* field = ValueOf(name, result)) {
            *field = *value;
        } else if (auto mistake = SetJobValue(job, name, *value)) {
            return Mistake(*mistake);
        }
    }
    if (!haveInput)
        return Mistake(args[0] + " needs its " + (kind == Kind::Batch ? "ROOT" : "INPUT"));
    // These two checks wait for the end of the loop because the options may come in any order.
    if (kind == Kind::Cut && job.ranges.empty()) return Mistake("cut needs --delete or --keep");
    if (job.separate && job.chapters) return Mistake("give one of --separate and --chapters");
    // ValueMistake reads the input from the command, not from the job, so the copy must come
    // first.
    result.input = job.input;
    if (auto mistake = ValueMistake(result)) return Mistake(*mistake);
    return result;
}

// The seconds of "S", "M:S" or "H:M:S" (S may have a fraction); nothing for any other text.
std::optional<double> ClockSeconds(const std::string& text) {
    // Each further field multiplies the sum so far by 60: "1:30:00" goes 1, then 1 * 60 + 30 = 90,
    // then 90 * 60 + 0 = 5400.
    double seconds = 0;
    std::size_t at = 0;
    for (int part = 0; part < 3; ++part) {
        std::size_t end = text.find(':', at);
        const std::string field = text.substr(at, end == std::string::npos ? end : end - at);
        const bool last = end == std::string::npos;
        const char* allowed = last ? "0123456789." : "0123456789";
        // Leaves std::stod only digits with at most one point, and that point only in the last
        // field. Signs, blanks and exponents are refused, as are empty fields ("1:", "::5") and a
        // leading point: "0.5" passes, ".5" does not.
        if (field.empty() || field.find_first_not_of(allowed) != std::string::npos ||
            field.front() == '.' || std::count(field.begin(), field.end(), '.') > 1)
            return std::nullopt;
        const double value = std::stod(field);
        // The first field has no such limit, so "90:00" is 5400 seconds while "1:75" is refused.
        if (part > 0 && value >= 60) return std::nullopt;
        seconds = seconds * 60 + value;
        if (last) return seconds;
        at = end + 1;
    }
    // Three fields were read and a colon still followed, as in "1:2:3:4".
    return std::nullopt;
}

}  // namespace

std::optional<double> ParseDuration(const std::string& text) {
    static const std::pair<char, double> kUnits[] = {{'s', 1}, {'m', 60}, {'h', 3600}};
    std::optional<double> seconds;
    for (const auto& [unit, factor] : kUnits) {
        // A unit goes with a plain number only: "1.5h" is 1.5 * 3600 = 5400, but "1:30m" skips
        // this branch and then fails the digit test below. The size test comes first, as back()
        // needs a text that is not empty.
        if (text.size() > 1 && text.back() == unit && text.find(':') == std::string::npos) {
            if (auto count = ClockSeconds(text.substr(0, text.size() - 1)))
                seconds = *count * factor;
            break;
        }
    }
    // A text without a unit is read as a clock time, so "90" means 90 seconds. Asking for a digit
    // at the end also refuses "5.", which ClockSeconds alone would accept.
    if (!seconds && !text.empty() && std::isdigit(static_cast<unsigned char>(text.back())))
        seconds = ClockSeconds(text);
    // A duration of zero counts as no duration, so callers that get a value can rely on it being
    // above 0.
    if (!seconds || *seconds <= 0) return std::nullopt;
    return seconds;
}

std::optional<std::vector<TimeRange>> ParseRanges(const std::string& text) {
    std::vector<TimeRange> ranges;
    std::size_t at = 0;
    // With "<=" a trailing comma leads to one more pass over an empty stretch, which has no dash
    // and is refused; "<" would let "1-2," through. An empty text fails the same way.
    while (at <= text.size()) {
        std::size_t comma = text.find(',', at);
        const std::string range = text.substr(at, comma == std::string::npos ? comma : comma - at);
        const std::size_t dash = range.find('-');
        if (dash == std::string::npos) return std::nullopt;
        // The split is at the first dash, so a second one, as in "1-2-3", lands in the end time,
        // where ClockSeconds refuses it.
        std::optional<double> from = ClockSeconds(range.substr(0, dash));
        std::optional<double> to = ClockSeconds(range.substr(dash + 1));
        // Refuses empty and reversed stretches and fractions of a second. The limit of 1e9 keeps
        // the casts to int below in range, for the start as well, since it is smaller than the
        // end.
        if (!from || !to || *from >= *to || *from != std::floor(*from) || *to != std::floor(*to) ||
            *to > 1e9)
            return std::nullopt;
        // "0:12-1:00,90-120" gives {12, 60} and {90, 120}, in the order written.
        ranges.push_back({static_cast<int>(*from), static_cast<int>(*to)});
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return ranges;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    // Jobs are looked for before any option is read, so a job's name counts only in first place;
    // "--audio en convert" takes "convert" as the window's INPUT.
    if (!args.empty()) {
        for (const auto& job : kJobs)
            if (args[0] == job.name) return ParseJob(job.kind, args);
    }
    CommandLine result;
    bool haveInput = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            const std::string name = arg.substr(0, arg.find('='));
            if (arg == "--") {
                optionsEnded = true;
            } else if (arg == "-h" || arg == "--help") {
                return {CommandLine::Action::PrintHelp, {}, {}};
            } else if (arg == "--version") {
                return {CommandLine::Action::PrintVersion, {}, {}};
            } else if (arg == "--clip" && i + 1 == args.size()) {
                // As the last argument, a bare --clip has no value and asks for the editor without
                // a file. This must be tested before the ValueOf branch, which would report a
                // missing value.
                result.openClip = true;
            } else if (std::string* value = ValueOf(name, result)) {
                // Noted apart from the path, as "--clip=" leaves the path empty and still asks for
                // the editor.
                result.openClip = result.openClip || name == "--clip";
                std::optional<std::string> given = TakeValue(args, i);
                if (!given) return Mistake("option '" + name + "' needs a value");
                *value = *given;
            } else {
                return Mistake("unknown option '" + arg + "'");
            }
            continue;
        }
        if (auto mistake = TakeInput(arg, haveInput, result.input)) return Mistake(*mistake);
    }
    // Converted after the loop, when the last --clip given has settled the value. An empty path
    // passes here and skips the extension test below.
    if (const std::string clip = result.clip; !ToLocalPath(result.clip))
        return Mistake("'" + clip + "' does not name a file on this computer");
    if (result.openClip && !result.clip.empty() && !IsClipFile(result.clip))
        return Mistake("--clip takes an MP4, MOV, MKV or TS file, not '" + result.clip + "'");
    if (auto mistake = ValueMistake(result)) return Mistake(*mistake);
    return result;
}

std::string HelpText() {
    // Written by hand, so a change to kJobs, JobTakes, ValueOf, FlagOf or the forms that
    // ParseDuration and ParseRanges accept has to be repeated here.
    return "Usage: velmora [INPUT]\n"
           "       velmora convert|record|batch|cut|probe ... (no window)\n"
           "Converts HLS playlists and MPEG-TS files to MP4 through ffmpeg.\n"
           "\n"
           "INPUT, a playlist or media file (.m3u8, .m3u, .ts) or the http(s) address of a\n"
           "playlist, is put into the input box of the main window. Put -- before an INPUT\n"
           "that begins with '-' or is named like a command.\n"
           "\n"
           "Commands, without a window, by the window's rules:\n"
           "  convert INPUT [-o OUT] [--reencode]\n"
           "                    convert as Convert does (a live address is recorded);\n"
           "                    OUT a file, or a folder for the window's name (default .)\n"
           "  record URL [--for DURATION] [-o OUT] [--reencode]\n"
           "                    record a live playlist until Ctrl+C, its end or DURATION\n"
           "                    (90s, 45m, 2h, 1:30:00), then save it as Stop does\n"
           "  batch ROOT [-o DIR]\n"
           "                    convert the local.* of every subfolder of ROOT\n"
           "  cut FILE --delete FROM-TO[,FROM-TO...] [-o OUT] [--crop W:H:X:Y]\n"
           "  cut FILE --keep FROM-TO[,FROM-TO...] ...\n"
           "                    export as the clip editor does (frame-exact copy, or\n"
           "                    re-encoded with --crop or --reencode); times in whole\n"
           "                    seconds: 12, 0:12, 1:02:03\n"
           "        --separate  each kept stretch its own file: OUT-01.mp4, OUT-02.mp4, ...\n"
           "        --chapters  a chapter at the start of each kept stretch\n"
           "  probe INPUT [--json]\n"
           "                    the variants, renditions, length and segments of a playlist,\n"
           "                    or the streams and length of a file\n"
           "  -o, --output OUT  where the result goes\n"
           "  -q, --quiet       no progress on standard error\n"
           "The path of each file written goes to standard output, progress and the window's\n"
           "boxes (\"Error: ...\") to standard error. Ctrl+C stops as Stop does; a second one\n"
           "ends at once. Exit status: 0 done, 1 failed, 2 bad usage, 3 incomplete (an MP4\n"
           "shorter than its playlist, kept), 130 stopped.\n"
           "\n"
           "Options of the window, convert, record and probe:\n"
           "      --variant best|HEIGHTp take this variant of a master playlist (e.g. 360p)\n"
           "      --audio default|all|LANG[,LANG]\n"
           "                             take these audio tracks of a master (e.g. en,de)\n"
           "      --subs none|all|LANG[,LANG]\n"
           "                             take these subtitle tracks of a master (e.g. en)\n"
           "      --header \"NAME: VALUE\"  send this header with the requests of a remote\n"
           "                             conversion to its address's host (repeatable)\n"
           "      --referer URL          send this Referer\n"
           "      --user-agent TEXT      send this User-Agent (default Velmora/VERSION)\n"
           "      --cookies FILE         send the cookies of this cookie file (the Netscape\n"
           "                             format browsers export) where domain and path match\n"
           "      --clip FILE            the window only: open FILE (MP4, MOV, MKV or TS\n"
           "                             with H.264 or H.265) in the clip editor\n"
           "  -h, --help                 show this help and exit\n"
           "      --version              show the version and exit\n";
}

std::string VersionText(const std::string& version) {
    // An empty version leaves out the blank too, so the line is then just the program's name.
    return version.empty() ? "velmora\n" : "velmora " + version + "\n";
}

}  // namespace velmora
