// The program's arguments: what each form asks for, and the texts it prints.

#include <gtest/gtest.h>

#include <fstream>

#include "app/cli/CommandLine.h"

namespace velmora {
namespace {

using Action = CommandLine::Action;

// A table test: each row's arguments go through ParseCommandLine, and action, input and error are
// compared. The lists hold no program name, so the empty list is a start without arguments.
// Arguments are read left to right: --version before --help gives the version, and after "--" even
// "--help" is an input.
TEST(CommandLine, EachFormAsksForItsAction) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        Action action;
        // The input as the program will use it. A file address becomes a path with its escapes
        // decoded, so %C3%BC turns into the two UTF-8 bytes C3 BC, while an incomplete escape such
        // as "%2." stays as typed. The https address keeps its %20, because it is passed on
        // unchanged. For help and version it is empty, even when an input came first.
        std::string input;
    } rows[] = {
        {"nothing", {}, Action::Start, ""},
        {"local path", {"/home/me/Videos/list.m3u8"}, Action::Start, "/home/me/Videos/list.m3u8"},
        {"relative path kept as typed", {"videos/a.ts"}, Action::Start, "videos/a.ts"},
        {"https address",
         {"https://host/live/index.m3u8?t=1&x=%20"},
         Action::Start,
         "https://host/live/index.m3u8?t=1&x=%20"},
        {"blanks and quotes", {"/v/a 'b' \"c\" $d.ts"}, Action::Start, "/v/a 'b' \"c\" $d.ts"},
        {"file address",
         {"file:///home/me/My%20Videos/l%C3%BCst.m3u8"},
         Action::Start,
         "/home/me/My Videos/l\xC3\xBCst.m3u8"},
        {"file address of localhost", {"FILE://LocalHost/v/a.ts"}, Action::Start, "/v/a.ts"},
        {"file address without host", {"file:/v/a%2.ts"}, Action::Start, "/v/a%2.ts"},
        {"a lone dash is an input", {"-"}, Action::Start, "-"},
        {"input after --", {"--", "-style"}, Action::Start, "-style"},
        {"--help", {"--help"}, Action::PrintHelp, ""},
        {"-h", {"-h"}, Action::PrintHelp, ""},
        {"--version", {"--version"}, Action::PrintVersion, ""},
        {"first of help and version wins", {"--version", "--help"}, Action::PrintVersion, ""},
        {"help after an input", {"/v/a.ts", "--help"}, Action::PrintHelp, ""},
        {"--help after -- is an input", {"--", "--help"}, Action::Start, "--help"},
    };
    for (const auto& row : rows) {
        CommandLine result = ParseCommandLine(row.args);
        EXPECT_EQ(result.action, row.action) << row.name;
        EXPECT_EQ(result.input, row.input) << row.name;
        // A form that is understood must leave no message behind, so a row cannot pass with the
        // right action and a stray error.
        EXPECT_EQ(result.error, "") << row.name;
    }
}

// Each row fails at its first mistake: "--x" before "--help" is an error, not a request for help.
// A file address is refused when it names another host, has no path, is relative, or decodes to a
// NUL byte, which no path can hold.
TEST(CommandLine, MistakesAreNamed) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        // The first line of the message without its line break; the check below adds the break and
        // the hint line that ends all of these errors.
        std::string firstLine;
    } rows[] = {
        {"unknown long option", {"--verbose"}, "velmora: unknown option '--verbose'"},
        {"unknown short option", {"-v"}, "velmora: unknown option '-v'"},
        {"option with a value", {"--help=all"}, "velmora: unknown option '--help=all'"},
        {"Qt's own option", {"-platform", "offscreen"}, "velmora: unknown option '-platform'"},
        {"unknown before help", {"--x", "--help"}, "velmora: unknown option '--x'"},
        {"two inputs", {"/v/a.ts", "/v/b.ts"}, "velmora: only one INPUT can be given"},
        {"file address of another host",
         {"file://server/v/a.ts"},
         "velmora: 'file://server/v/a.ts' does not name a file on this computer"},
        {"file address without a path",
         {"file://localhost"},
         "velmora: 'file://localhost' does not name a file on this computer"},
        {"relative file address",
         {"file:a.ts"},
         "velmora: 'file:a.ts' does not name a file on this computer"},
        {"file address with a NUL",
         {"file:///v/a%00.ts"},
         "velmora: 'file:///v/a%00.ts' does not name a file on this computer"},
    };
    for (const auto& row : rows) {
        CommandLine result = ParseCommandLine(row.args);
        EXPECT_EQ(result.action, Action::Fail) << row.name;
        EXPECT_EQ(result.error, row.firstLine + "\nTry 'velmora --help' for more information.\n")
            << row.name;
    }
}

// Options with a value are accepted as two arguments or as one joined by "=". The test mixes both
// forms, puts the input between options, then checks the defaults and the messages for bad values.
TEST(CommandLine, RequestOptionsAreGatheredInEitherForm) {
    const std::string cookies = ::testing::TempDir() + "velmora-not-cookies.txt";
    // The stream is a temporary, so it is closed and its text written out at the end of this
    // statement, before the last mistake row has the file read.
    std::ofstream(cookies) << "<html>a page saved by mistake</html>\n";
    CommandLine result = ParseCommandLine(
        {"--header", "X-A: 1", "https://h/a.m3u8", "--header=X-B: a=b", "--referer",
         "https://site/watch", "--user-agent=Player/2 (X11)", "--cookies", "/dev/null"});
    // The error text is printed on failure, and the test stops here, since the fields below mean
    // little after a refused command line.
    ASSERT_EQ(result.action, Action::Start) << result.error;
    EXPECT_EQ(result.input, "https://h/a.m3u8");
    // A repeated --header adds to the list in the order given. "--header=X-B: a=b" is split at its
    // first "=" only, so the value keeps its own.
    EXPECT_EQ(result.requests.headers, (std::vector<std::string>{"X-A: 1", "X-B: a=b"}));
    EXPECT_EQ(result.requests.referer, "https://site/watch");
    EXPECT_EQ(result.requests.userAgent, "Player/2 (X11)");
    // /dev/null reads as an empty file, so a cookie file without any cookies is accepted.
    EXPECT_EQ(result.requests.cookieFile, "/dev/null");
    // After "--" the word is an input, so it does not ask for the value that --header otherwise
    // needs.
    EXPECT_EQ(ParseCommandLine({"--", "--header"}).input, "--header");
    CommandLine tracks =
        ParseCommandLine({"--variant", "360p", "--audio=de,en", "--subs", "en", "u"});
    ASSERT_EQ(tracks.action, Action::Start) << tracks.error;
    EXPECT_EQ(tracks.tracks.variant, "360p");
    EXPECT_EQ(tracks.tracks.audio, "de,en");
    EXPECT_EQ(tracks.tracks.subs, "en");
    // Without the options the tracks still have values: these three defaults are what a plain
    // input gets.
    EXPECT_EQ(ParseCommandLine({"u"}).tracks.variant, "best");
    EXPECT_EQ(ParseCommandLine({"u"}).tracks.audio, "default");
    EXPECT_EQ(ParseCommandLine({"u"}).tracks.subs, "none");

    struct Row {
        const char* name;
        std::vector<std::string> args;
        // A std::string because the last row builds its message from the temporary file's path,
        // which is known only when the test runs.
        std::string firstLine;
    } mistakes[] = {
        {"a header without its value",
         {"u", "--header"},
         "velmora: option '--header' needs a value"},
        {"a header without a colon",
         {"--header", "X-A 1"},
         "velmora: a header is \"Name: value\": X-A 1"},
        {"a variant of no form",
         {"--variant", "hd"},
         "velmora: --variant is best or a height such as 360p, not 'hd'"},
        {"no audio named",
         {"--audio", ","},
         "velmora: --audio is default, all or languages such as en,de"},
        {"no subtitles named",
         {"--subs="},
         "velmora: --subs is none, all or languages such as en,de"},
        {"a cookie file that is not there",
         {"--cookies=/nonexistent/c.txt"},
         "velmora: cannot read the cookie file /nonexistent/c.txt"},
        {"a cookie file that is no cookie file",
         {"--cookies", cookies},
         "velmora: " + cookies + ": not a Netscape cookie file (line 1)"},
    };
    for (const auto& row : mistakes) {
        CommandLine failed = ParseCommandLine(row.args);
        EXPECT_EQ(failed.action, Action::Fail) << row.name;
        EXPECT_EQ(failed.error, row.firstLine + "\nTry 'velmora --help' for more information.\n")
            << row.name;
    }
}

// A job word counts only as the first argument; after it come the job's input and its own options,
// in any order. The result has the action RunJob, with the details in job, while the track choices
// stay in tracks as they do for the window.
TEST(CommandLine, JobsAreTheirFirstWord) {
    using Kind = ConsoleJob::Kind;
    CommandLine convert = ParseCommandLine(
        {"convert", "https://h/a.m3u8", "-o", "talk.mp4", "--reencode", "-q", "--variant=360p"});
    ASSERT_EQ(convert.action, Action::RunJob) << convert.error;
    EXPECT_EQ(convert.job.kind, Kind::Convert);
    EXPECT_EQ(convert.job.input, "https://h/a.m3u8");
    EXPECT_EQ(convert.job.output, "talk.mp4");
    EXPECT_TRUE(convert.job.reencode);
    EXPECT_TRUE(convert.job.quiet);
    EXPECT_EQ(convert.tracks.variant, "360p");

    CommandLine record = ParseCommandLine({"record", "https://h/live.m3u8", "--for=1:30:00"});
    ASSERT_EQ(record.action, Action::RunJob) << record.error;
    // 1:30:00 is 1 × 3600 + 30 × 60 = 5400 seconds.
    EXPECT_EQ(record.job.forSeconds, 5400);

    CommandLine cut = ParseCommandLine(
        {"cut", "file:///v/a.mp4", "--keep", "0:12-1:02:03,2-3", "--crop", "100:80:0:0"});
    ASSERT_EQ(cut.action, Action::RunJob) << cut.error;
    EXPECT_EQ(cut.job.input, "/v/a.mp4");
    EXPECT_TRUE(cut.job.keep);
    // This must stop the test on a wrong size, because the next lines index into the list.
    ASSERT_EQ(cut.job.ranges.size(), 2u);
    EXPECT_EQ(cut.job.ranges[0].from, 12);
    // 1:02:03 is 3600 + 2 × 60 + 3 = 3723 seconds; the start, 0:12, is 12.
    EXPECT_EQ(cut.job.ranges[0].to, 3723);
    EXPECT_EQ(cut.job.crop, "100:80:0:0");

    EXPECT_TRUE(ParseCommandLine({"probe", "a.ts", "--json"}).job.json);
    CommandLine separate =
        ParseCommandLine({"cut", "a.mp4", "--delete", "1-2", "--separate", "--reencode"});
    ASSERT_EQ(separate.action, Action::RunJob) << separate.error;
    EXPECT_TRUE(separate.job.separate);
    EXPECT_TRUE(separate.job.reencode);
    EXPECT_FALSE(separate.job.chapters);
    EXPECT_TRUE(ParseCommandLine({"cut", "a.mp4", "--keep", "1-2", "--chapters"}).job.chapters);
    // "--" works after a job word too: the job stays batch, and "-root" is its input rather than
    // an unknown option.
    EXPECT_EQ(ParseCommandLine({"batch", "--", "-root"}).job.input, "-root");
    // Help is given although batch has no ROOT here, so the check for a missing input must not
    // come before it.
    EXPECT_EQ(ParseCommandLine({"batch", "--help"}).action, Action::PrintHelp);
    // A window's INPUT named like a job comes after --.
    CommandLine window = ParseCommandLine({"--", "convert"});
    EXPECT_EQ(window.action, Action::Start);
    EXPECT_EQ(window.input, "convert");
}

// Each job takes its own set of options: --for is accepted by record but refused by convert, and
// --clip is refused by convert although the window form takes it. Options that exclude each other,
// and a cut without any stretch to delete or keep, are errors as well.
TEST(CommandLine, JobMistakesAreNamed) {
    struct Row {
        std::vector<std::string> args;
        // Also the label of a failing row, as these rows have no name.
        std::string firstLine;
    } rows[] = {
        {{"convert"}, "velmora: convert needs its INPUT"},
        {{"batch", "-o", "out"}, "velmora: batch needs its ROOT"},
        {{"convert", "a", "b"}, "velmora: only one INPUT can be given"},
        {{"convert", "a", "--for", "2h"}, "velmora: convert takes no option '--for'"},
        {{"batch", "r", "--variant", "best"}, "velmora: batch takes no option '--variant'"},
        {{"probe", "a", "--reencode"}, "velmora: probe takes no option '--reencode'"},
        {{"convert", "a", "--clip", "b.mp4"}, "velmora: convert takes no option '--clip'"},
        {{"cut", "a.mp4", "--delete", "1-2", "--wrong"}, "velmora: cut takes no option '--wrong'"},
        {{"record", "u", "--for"}, "velmora: option '--for' needs a value"},
        {{"record", "u", "--for", "soon"},
         "velmora: 'soon' is no duration (90s, 45m, 2h or 1:30:00)"},
        {{"cut", "a.mp4"}, "velmora: cut needs --delete or --keep"},
        {{"cut", "a.mp4", "--delete", "1-2", "--separate", "--chapters"},
         "velmora: give one of --separate and --chapters"},
        {{"convert", "a", "--separate"}, "velmora: convert takes no option '--separate'"},
        {{"cut", "a.mp4", "--delete", "1-2", "--keep", "3-4"},
         "velmora: give one --delete or --keep"},
        {{"cut", "a.mp4", "--delete", "0:12-0:23.5"},
         "velmora: '0:12-0:23.5' is no list of FROM-TO stretches in whole seconds"},
    };
    for (const auto& row : rows) {
        CommandLine result = ParseCommandLine(row.args);
        EXPECT_EQ(result.action, Action::Fail) << row.firstLine;
        EXPECT_EQ(result.error, row.firstLine + "\nTry 'velmora --help' for more information.\n");
    }
}

TEST(CommandLine, DurationsAndStretchesHaveTheirForms) {
    struct Duration {
        const char* text;
        // Empty means that the text is no duration. A bare number counts as seconds and a fraction
        // is allowed with a unit, so "1.5m" is 1.5 × 60 = 90. Zero, a negative number, a unit
        // without a number, more than three parts and a seconds part of 60 after a colon are
        // refused.
        std::optional<double> seconds;
    } durations[] = {
        {"90s", 90},
        {"45m", 2700},
        {"2h", 7200},
        {"1:30:00", 5400},
        {"90", 90},
        {"1.5m", 90},
        {"0:05", 5},
        {"0s", std::nullopt},
        {"", std::nullopt},
        {"h", std::nullopt},
        {"1:60", std::nullopt},
        {"5x", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"-5s", std::nullopt},
    };
    // The doubles are compared exactly, which holds because all the expected values are whole
    // numbers. A refused text must equal nullopt, not zero.
    for (const auto& row : durations) EXPECT_EQ(ParseDuration(row.text), row.seconds) << row.text;

    // A stretch must end after it starts, so "3-3" is refused like "5-3". One bad part, such as
    // the nothing after the comma in "1-2,", refuses the whole list.
    struct Ranges {
        const char* text;
        std::vector<std::pair<int, int>> ranges;  // empty: no such list
    } lists[] = {
        {"12-23", {{12, 23}}},
        {"0:12-0:23,1:02:03-1:02:09", {{12, 23}, {3723, 3729}}},
        {"5-3", {}},
        {"3-3", {}},
        {"1-2,", {}},
        {"1.5-2", {}},
        {"12", {}},
        {"a-b", {}},
    };
    for (const auto& row : lists) {
        std::optional<std::vector<TimeRange>> parsed = ParseRanges(row.text);
        // The stretches are copied into pairs, which can be compared with the table and printed
        // when they differ.
        std::vector<std::pair<int, int>> ranges;
        for (const TimeRange& range : parsed.value_or(std::vector<TimeRange>{}))
            ranges.emplace_back(range.from, range.to);
        EXPECT_EQ(ranges, row.ranges) << row.text;
        // The pairs alone cannot tell a refused list from an accepted but empty one, since both
        // end up empty above. This check requires a refusal to be nullopt.
        EXPECT_EQ(parsed.has_value(), !row.ranges.empty()) << row.text;
    }
}

// --clip takes the next argument as its file even when it starts with a dash, and an INPUT may
// follow. The ending is matched without regard to case, so "My Talk.MOV" passes.
TEST(CommandLine, ClipOpensTheEditorWithAVideoItCanCut) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string clip;
        std::string input;
    } rows[] = {
        {"mp4", {"--clip", "/v/talk.mp4"}, "/v/talk.mp4", ""},
        {"with =", {"--clip=/v/My Talk.MOV"}, "/v/My Talk.MOV", ""},
        {"mkv and an input", {"--clip", "a.mkv", "/v/list.m3u8"}, "a.mkv", "/v/list.m3u8"},
        {"file address", {"--clip", "file:///v/a%20b.ts"}, "/v/a b.ts", ""},
        {"a name like an option", {"--clip", "-x.mp4"}, "-x.mp4", ""},
        {"no file: the desktop action without one", {"--clip"}, "", ""},
    };
    for (const auto& row : rows) {
        CommandLine result = ParseCommandLine(row.args);
        EXPECT_EQ(result.action, Action::Start) << row.name << result.error;
        // A flag of its own, because --clip without a file leaves clip empty and must still open
        // the editor.
        EXPECT_TRUE(result.openClip) << row.name;
        EXPECT_EQ(result.clip, row.clip) << row.name;
        EXPECT_EQ(result.input, row.input) << row.name;
    }
    // A video given as a plain input does not open the editor; only the option does.
    EXPECT_FALSE(ParseCommandLine({"/v/a.mp4"}).openClip);
    // The ending must belong to the file's own name and have its dot: "/v/mp4" has no dot, and in
    // "/v.mp4/a" the ending is the folder's.
    struct Mistake {
        std::vector<std::string> args;
        std::string firstLine;
    } mistakes[] = {
        {{"--clip", "/v/a.avi"},
         "velmora: --clip takes an MP4, MOV, MKV or TS file, not '/v/a.avi'"},
        {{"--clip", "/v/mp4"}, "velmora: --clip takes an MP4, MOV, MKV or TS file, not '/v/mp4'"},
        {{"--clip", "/v.mp4/a"},
         "velmora: --clip takes an MP4, MOV, MKV or TS file, not '/v.mp4/a'"},
        {{"--clip", "file://server/a.mp4"},
         "velmora: 'file://server/a.mp4' does not name a file on this computer"},
    };
    for (const auto& mistake : mistakes) {
        CommandLine result = ParseCommandLine(mistake.args);
        // The second argument labels the row, so every row here needs at least two arguments.
        EXPECT_EQ(result.action, Action::Fail) << mistake.args[1];
        EXPECT_EQ(result.error,
                  mistake.firstLine + "\nTry 'velmora --help' for more information.\n");
    }
}

TEST(CommandLine, Texts) {
    EXPECT_EQ(VersionText("1.0.1.0"), "velmora 1.0.1.0\n");
    // Without a version number the blank before it goes too.
    EXPECT_EQ(VersionText(""), "velmora\n");
    std::string help = HelpText();
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the help begins with the usage line.
    EXPECT_EQ(help.rfind("Usage: velmora [INPUT]\n", 0), 0u);
    EXPECT_NE(help.find("--version"), std::string::npos);
    EXPECT_NE(help.find("--clip FILE"), std::string::npos);
    EXPECT_EQ(help.back(), '\n');
}

}  // namespace
}  // namespace velmora
