// The ffmpeg command lines, the search for ffmpeg, the runner of ffmpeg and the process runner
// below it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ffmpeg/FFmpegRun.h"
#include "ffmpeg/Mp4Lengths.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tests/support/EventQueue.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VendorServer.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using test::ReadFile;
using test::ScopedEnv;
using test::TempFolder;
using test::WriteFile;

// Runs `request` through a runner and waits for its end.
FFmpegEnd RunToEnd(FFmpegRequest request, const FFmpegRunner::OnProgress& onProgress = {}) {
    test::EventQueue queue;
    FFmpegRunner runner(queue.Poster());
    std::optional<FFmpegEnd> end;
    runner.RunProcess(std::move(request), onProgress, [&](const FFmpegEnd& ended) { end = ended; });
    EXPECT_TRUE(queue.RunUntil([&] { return end.has_value(); }));
    return end.value_or(FFmpegEnd{-100});
}

int RunProcess(const Command& cmd, const std::string& workDir, int limitMs = -1) {
    return RunToEnd({cmd, workDir, {}, limitMs}).code;
}

struct CommandRow {
    const char* name;
    Command actual;
    Command expected;
};

// Names with blanks, quotes and shell syntax: each must stay one argument, unchanged.
const std::string kIn = "/v/my \"clip\" $(rm -rf x).ts";
const std::string kOut = "/o/out 'x'.mp4";

TEST(FFmpegCommands, EachTemplateIsOneArgumentPerPlaceholder) {
    const std::string ff = "/bin/ffmpeg";
    const CommandRow rows[] = {
        {"RemuxPlaylist",
         CmdRemuxPlaylist(ff, kIn, kOut),
         {ff, "-y", "-allowed_extensions", "ALL", "-i", kIn, "-c", "copy", "-movflags",
          "+faststart", kOut}},
        {"RemuxFile",
         CmdRemuxFile(ff, kIn, kOut),
         {ff, "-y", "-i", kIn, "-c", "copy", "-movflags", "+faststart", kOut}},
        {"EncodePlaylist",
         CmdEncodePlaylist(ff, kIn, kOut),
         {ff, "-y", "-allowed_extensions", "ALL", "-i", kIn, "-c:v", "libx264", "-preset", "medium",
          "-c:a", "aac", "-movflags", "+faststart", kOut}},
        {"EncodeFile",
         CmdEncodeFile(ff, kIn, kOut),
         {ff, "-y", "-i", kIn, "-c:v", "libx264", "-preset", "medium", "-c:a", "aac", "-movflags",
          "+faststart", kOut}},
        {"FetchToTs",
         CmdFetchToTs(ff, "https://h/a b.m3u8", "/o/output.ts"),
         {ff, "-y", "-allowed_extensions", "ALL", "-i", "https://h/a b.m3u8", "-c", "copy", "-f",
          "mpegts", "/o/output.ts"}},
    };
    for (const auto& row : rows) EXPECT_EQ(row.actual, row.expected) << row.name;
}

TEST(Mp4Lengths, ReadFromTheMovieHeader) {
    const test::Media& media = test::SampleMedia();
    TempFolder dir("lengths");
    WriteFile(dir / "empty.mp4", "");
    struct Row {
        const char* name;
        std::string file;
        bool readable;
    } rows[] = {
        {"a whole MP4", media.mp4.string(), true},
        {"an MPEG-TS", media.ts.string(), false},
        {"an empty file", dir / "empty.mp4", false},
        {"a missing file", dir / "missing.mp4", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StreamLengths lengths = ReadMp4Lengths(row.file);
        if (row.readable) {
            EXPECT_NEAR(lengths.video, media.seconds, 0.1);
            EXPECT_NEAR(lengths.audio, media.seconds, 0.1);
        } else {
            EXPECT_LT(lengths.video, 0);
            EXPECT_LT(lengths.audio, 0);
        }
    }
}

// A folder laid out like a machine: program folder, PATH folders and a home.
class FFmpegSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* sub : {"prog", "path1", "path2", "home/.local/bin"})
            fs::create_directories(root_.Path() / sub);
    }
    std::string Put(const std::string& relative, bool executable = true) {
        std::string file = root_ / relative;
        WriteFile(file, "#!/bin/sh\n");
        chmod(file.c_str(), executable ? 0755 : 0644);
        return file;
    }
    FFmpegSearch Where() const {
        return {root_ / "prog/", root_ / "path1" + ":" + root_ / "path2", root_ / "home"};
    }
    TempFolder root_{"search"};
};

TEST_F(FFmpegSearchTest, ProgramFolderWinsOverPath) {
    std::string beside = Put("prog/ffmpeg");
    Put("path2/ffmpeg");
    EXPECT_EQ(FindFFmpegIn(Where()), beside);
}

TEST_F(FFmpegSearchTest, OnlyOnPathGivesThePathFoundThere) {
    std::string onPath = Put("path2/ffmpeg");
    EXPECT_EQ(FindFFmpegIn(Where()), onPath);
}

TEST_F(FFmpegSearchTest, PathBeatsHome) {
    std::string first = Put("path1/ffmpeg");
    Put("path2/ffmpeg");
    Put("home/.local/bin/ffmpeg");
    EXPECT_EQ(FindFFmpegIn(Where()), first);
}

TEST_F(FFmpegSearchTest, SkipsFoldersAndNonExecutablesOnPath) {
    fs::create_directory(root_.Path() / "prog/ffmpeg");
    fs::create_directory(root_.Path() / "path1/ffmpeg");
    Put("path2/ffmpeg", false);
    std::string home = Put("home/.local/bin/ffmpeg");
    EXPECT_EQ(FindFFmpegIn(Where()), home);
}

TEST_F(FFmpegSearchTest, FollowsSymbolicLinks) {
    std::string real = Put("home/real-ffmpeg");
    fs::create_symlink(real, root_.Path() / "prog/ffmpeg");
    EXPECT_EQ(FindFFmpegIn(Where()), root_ / "prog/ffmpeg");
    fs::remove(real);
    EXPECT_EQ(FindFFmpegIn(Where()), "") << "a dangling link is no ffmpeg";
}

TEST_F(FFmpegSearchTest, EmptyPathEntryDoesNotSearchTheCurrentFolder) {
    Put("prog/other");
    fs::path old = fs::current_path();
    fs::current_path(root_.Path() / "path1");
    Put("path1/ffmpeg");
    std::string found = FindFFmpegIn({root_ / "prog/", ":", root_ / "home"});
    fs::current_path(old);
    EXPECT_EQ(found, "");
}

// With an empty entry in $PATH, a run in the input's folder never starts an "ffmpeg" lying
// there: the search skips the entry, and the runner starts the path found before it changes
// folder.
TEST_F(FFmpegSearchTest, AnFFmpegBesideTheInputIsNeverRun) {
    const fs::path input = root_.Path() / "input";
    fs::create_directory(input);
    WriteFile(input / "ffmpeg", "#!/bin/sh\n/usr/bin/touch planted-ran\n");
    chmod((input / "ffmpeg").c_str(), 0755);
    WriteFile(root_ / "path2/ffmpeg", "#!/bin/sh\n/usr/bin/touch real-ran\n");
    chmod((root_ / "path2/ffmpeg").c_str(), 0755);
    const std::string pathVar = ":" + root_ / "path2";
    ScopedEnv path("PATH", pathVar);

    std::string found = FindFFmpegIn({root_ / "prog/", pathVar, root_ / "home"});
    EXPECT_EQ(found, root_ / "path2/ffmpeg");
    EXPECT_EQ(RunProcess({found}, input.string()), 0);
    EXPECT_TRUE(fs::exists(input / "real-ran"));
    // A bare name given to the runner is looked up the same way, before the change of folder.
    EXPECT_EQ(RunProcess({"ffmpeg"}, input.string()), 0);
    {
        ScopedEnv onlyEmpty("PATH", std::string(":"));
        EXPECT_EQ(RunProcess({"ffmpeg"}, input.string()), -1);
    }
    EXPECT_FALSE(fs::exists(input / "planted-ran"));
}

TEST_F(FFmpegSearchTest, FoundAgainAfterBeingCopiedInPlace) {
    EXPECT_EQ(FindFFmpegIn(Where()), "");
    std::string beside = Put("prog/ffmpeg");
    EXPECT_EQ(FindFFmpegIn(Where()), beside);
}

// ffprobe is looked for as ffmpeg is, each on its own: a program folder holding only ffmpeg
// leaves ffprobe to the next place that has one.
TEST_F(FFmpegSearchTest, FFprobeIsFoundAsFFmpegIs) {
    EXPECT_EQ(FindToolIn("ffprobe", Where()), "");
    std::string ffmpeg = Put("prog/ffmpeg");
    std::string home = Put("home/.local/bin/ffprobe");
    EXPECT_EQ(FindToolIn("ffprobe", Where()), home);
    std::string onPath = Put("path2/ffprobe");
    EXPECT_EQ(FindToolIn("ffprobe", Where()), onPath);
    std::string beside = Put("prog/ffprobe");
    EXPECT_EQ(FindToolIn("ffprobe", Where()), beside);
    EXPECT_EQ(FindFFmpegIn(Where()), ffmpeg);
}

TEST(FFmpegRunner, ReportsExitCodes) {
    struct Row {
        const char* script;
        int expected;
    } rows[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -9 $$", 128 + 9},
        {"kill -15 $$", 128 + 15},
    };
    for (const auto& row : rows)
        EXPECT_EQ(RunProcess({"/bin/sh", "-c", row.script}, ""), row.expected) << row.script;
}

TEST(FFmpegRunner, StartFailuresGiveMinusOne) {
    TempFolder dir("run");
    EXPECT_EQ(RunProcess({dir / "missing-program"}, ""), -1);
    EXPECT_EQ(RunProcess({"no-such-program-on-path"}, ""), -1);
    EXPECT_EQ(RunProcess({"/bin/true"}, dir / "missing-folder"), -1);
    EXPECT_EQ(RunProcess({}, ""), -1);
    WriteFile(dir / "not-executable", "#!/bin/sh\n");
    EXPECT_EQ(RunProcess({dir / "not-executable"}, ""), -1);
}

TEST(FFmpegRunner, RunsInTheWorkingFolderWithArgumentsUnchanged) {
    TempFolder dir("run");
    const std::vector<std::string> odd = {"a b", "\"q\"", "'s'", "$(touch pwned)", "-x", "ü✓", ""};
    Command cmd = {"/bin/sh", "-c", "pwd > where; printf '%s\\n' \"$@\" > args", "sh"};
    cmd.insert(cmd.end(), odd.begin(), odd.end());
    ASSERT_EQ(RunProcess(cmd, dir.Path().string()), 0);
    EXPECT_EQ(ReadFile(dir / "where"), dir.Path().string() + "\n");
    std::string expected;
    for (const auto& arg : odd) expected += arg + "\n";
    EXPECT_EQ(ReadFile(dir / "args"), expected);
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST(RunChild, ChildReadsNothingFromTheConsole) {
    // cat ends at once on /dev/null instead of waiting for input.
    EXPECT_EQ(platform::RunChild({{"/bin/cat"}, "", {}, 10000}), 0);
}

TEST(FFmpegRunner, KillsAChildThatOutlivesTheLimit) {
    TempFolder dir("run");
    int code =
        RunProcess({"/bin/sh", "-c", "echo $$ > pid; exec sleep 30"}, dir.Path().string(), 300);
    EXPECT_EQ(code, kTimedOut);
    int pid = std::stoi(ReadFile(dir / "pid"));
    EXPECT_NE(kill(pid, 0), 0) << "the child must be gone";
}

// A server that takes the connection and never answers: the fetch on the address fails once
// its read time-out has passed, instead of waiting for ever. (The limit only keeps a failure
// from hanging the tests; it is far above the time-out.)
TEST(FFmpegRunner, TheFetchOnAnAddressEndsWhenTheServerNeverAnswers) {
    TempFolder root("silent");
    test::VendorServer server(root.Path(), "plain");
    test::VendorReply silent;
    silent.delayMs = 3600 * 1000;
    server.Answer("/live.m3u8", silent);
    TempFolder out("silent out");
    const int code =
        RunProcess(CmdFetchAddressToTs(test::RealFFmpeg(), server.Origin() + "/live.m3u8",
                                       out / "output.ts", platform::SystemCertificates()),
                   "", 10 * kReadTimeoutMicroseconds / 1000);
    EXPECT_NE(code, 0);
    EXPECT_NE(code, kTimedOut) << "ffmpeg was still waiting when the limit came";
}

TEST(FFmpegRunner, ReturnsTheCodeOfAChildWithinTheLimit) {
    EXPECT_EQ(RunProcess({"/bin/sh", "-c", "exit 4"}, "", 30000), 4);
}

// A stand-in for ffmpeg: a script that ignores its arguments.
std::string Script(const TempFolder& dir, const std::string& body) {
    std::string path = dir / "fake-ffmpeg";
    WriteFile(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

TEST(FFmpegRunner, ReportsProgressAgainstTheInputsDuration) {
    TempFolder dir("progress");
    // The end comes once the first figures were seen, so that the two are never read together.
    const std::string seenFile = dir / "seen";
    std::string ffmpeg = Script(dir,
                                "echo '  Duration: 00:00:02.00, start: 0' >&2\n"
                                "sleep 0.2\n"
                                "printf 'out_time_us=500000\\nspeed=2.0x\\nprogress=continue\\n'\n"
                                "while [ ! -e '" +
                                    seenFile + "' ]; do sleep 0.01; done\n" +
                                    "printf 'out_time_us=2000000\\nprogress=end\\n'\n");
    std::vector<ProgressFigures> seen;
    FFmpegRequest request{{ffmpeg}};
    request.progress = true;
    FFmpegEnd end = RunToEnd(request, [&](const ProgressFigures& figures) {
        seen.push_back(figures);
        WriteFile(seenFile, "");
    });
    EXPECT_EQ(end.code, 0);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_DOUBLE_EQ(seen.front().fraction, 0.25);
    EXPECT_DOUBLE_EQ(seen.front().speed, 2.0);
    EXPECT_DOUBLE_EQ(seen.back().fraction, 1.0);
}

TEST(FFmpegRunner, AFailedRunNamesTheLineThatTellsWhy) {
    struct Row {
        const char* name;
        const char* errors;  // printf text on standard error
        int code;
        const char* expected;
    } rows[] = {
        {"a reason before ffmpeg's closing lines",
         "Input #0\\nCould not write header (incorrect codec parameters ?): No space left on "
         "device\\nError initializing output stream 0:1 -- \\n[aac @ 0x1] Qavg: nan\\nConversion "
         "failed!\\n",
         1, "Could not write header (incorrect codec parameters ?): No space left on device"},
        {"no reason: the last line that is not a consequence",
         "[mp4 @ 0x2] Unsupported codec\\nConversion failed!\\n", 1,
         "[mp4 @ 0x2] Unsupported codec"},
        {"a run that succeeded says nothing", "/x: Permission denied\\n", 0, ""},
        {"but that the device filled up under its output",
         "Error closing file /o.ts: No space left on device\\n", 0,
         "Error closing file /o.ts: No space left on device"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder dir("why");
        std::string ffmpeg = Script(dir, std::string("printf '") + row.errors + "' >&2\nexit " +
                                             std::to_string(row.code) + "\n");
        FFmpegEnd end = RunToEnd({{ffmpeg}});
        EXPECT_EQ(end.code, row.code);
        EXPECT_EQ(end.lastError, row.expected);
    }
}

TEST(FFmpegRunner, ARunnerThatGoesStopsItsChildAndDropsItsReports) {
    TempFolder dir("gone");
    std::string ffmpeg = Script(dir, "echo $$ > " + dir / "pid" + "\nexec sleep 30\n");
    test::EventQueue queue;
    bool ended = false;
    {
        FFmpegRunner runner(queue.Poster());
        runner.RunProcess({{ffmpeg}}, {}, [&](const FFmpegEnd&) { ended = true; });
        ASSERT_TRUE(test::WaitFor([&] { return fs::exists(dir / "pid"); }, 10000));
    }
    queue.RunPending();
    EXPECT_FALSE(ended) << "the owner is gone: nothing reaches it";
    int pid = std::stoi(ReadFile(dir / "pid"));
    EXPECT_NE(kill(pid, 0), 0) << "the child must be gone";
}

TEST(RunChild, HandsStandardErrorToTheSinkAsItComes) {
    // Far more than a pipe holds, so the child can only end if it is read while it runs.
    std::string errors;
    platform::ProcessRequest request{
        {"/bin/sh", "-c",
         "echo to-out; head -c 1000000 /dev/zero | tr '\\0' x >&2; echo end >&2; exit 3"},
        "",
        {},
        -1};
    request.onErrorOutput = [&](std::string_view piece) { errors.append(piece); };
    int code = platform::RunChild(request);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(errors, std::string(1000000, 'x') + "end\n") << "standard output is not in it";
}

TEST(RunChild, TheTimeLimitHoldsWhileStandardErrorIsRead) {
    std::string errors;
    platform::ProcessRequest request{
        {"/bin/sh", "-c", "echo started >&2; exec sleep 30"}, "", {}, 300};
    request.onErrorOutput = [&](std::string_view piece) { errors.append(piece); };
    EXPECT_EQ(platform::RunChild(request), platform::kTimedOut);
    EXPECT_EQ(errors, "started\n");
}

TEST(RunChild, WritesOutputAndErrorsToTheOutputFile) {
    TempFolder dir("run");
    std::string out = dir / "out.txt";
    WriteFile(out, "old content that must go away");
    int code = platform::RunChild(
        {{"/bin/sh", "-c", "echo to-out; echo to-err >&2; exit 1"}, "", out, 10000});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(ReadFile(out), "to-out\nto-err\n");
}

// Children asked to stop, from another thread as a window does: "q" first, SIGTERM after 3 s,
// SIGKILL after 5 s.
TEST(RunChild, StopEscalatesUntilTheChildIsGone) {
    struct Row {
        const char* name;
        const char* script;
        double atLeastSeconds;
        double atMostSeconds;
        bool atOnce = false;
    } rows[] = {
        // The bounds are the steps' own times, not margins: SIGTERM comes at 3 s, SIGKILL at
        // 5 s, so an end before 2.9 s was q's and one before 4.9 s SIGTERM's.
        {"ends on q", "echo $$ > pid; read -r key; [ \"$key\" = q ] && exit 0; exit 9", 0, 2.9},
        {"ignores q, ends on SIGTERM", "echo $$ > pid; while :; do /bin/sleep 0.05; done", 2.9,
         4.9},
        {"ignores q and SIGTERM, is killed",
         "echo $$ > pid; trap '' TERM; while :; do /bin/sleep 0.05; done", 4.9, 30},
        {"a run whose output is thrown away is killed at once",
         "echo $$ > pid; trap '' TERM; while :; do /bin/sleep 0.05; done", 0, 2.9, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder dir("stop");
        std::atomic<bool> stop{false};
        platform::ProcessRequest request;
        request.args = {"/bin/sh", "-c", row.script};
        request.workDir = dir.Path().string();
        request.stop = &stop;
        request.stopAtOnce = row.atOnce;
        std::chrono::steady_clock::time_point asked;
        // Asked to stop once it is running.
        std::thread asker([&] {
            test::WaitFor([&] { return !ReadFile(dir / "pid").empty(); }, 10000);
            asked = std::chrono::steady_clock::now();
            stop = true;
        });
        EXPECT_EQ(platform::RunChild(request), platform::kStopped);
        auto ended = std::chrono::steady_clock::now();
        asker.join();
        double seconds = std::chrono::duration<double>(ended - asked).count();
        EXPECT_GE(seconds, row.atLeastSeconds);
        EXPECT_LE(seconds, row.atMostSeconds);
        int pid = std::stoi(ReadFile(dir / "pid"));
        EXPECT_NE(kill(pid, 0), 0) << "the child must be gone";
    }
}

TEST(RunChild, AStopRequestedBeforeTheStartStartsNothing) {
    TempFolder dir("stop");
    std::atomic<bool> stop{true};
    platform::ProcessRequest request;
    request.args = {"/bin/sh", "-c", "touch ran"};
    request.workDir = dir.Path().string();
    request.stop = &stop;
    EXPECT_EQ(platform::RunChild(request), platform::kStopped);
    EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST(RunChild, HandsOnBothOutputsWhileTheChildRuns) {
    std::string out, errors;
    auto started = std::chrono::steady_clock::now();
    double firstOutputSeconds = -1;
    platform::ProcessRequest request;
    request.args = {"/bin/sh", "-c",
                    "echo one; /bin/sleep 0.5; echo err >&2; head -c 200000 /dev/zero | tr '\\0' "
                    "y; exit 5"};
    request.onOutput = [&](std::string_view piece) {
        if (out.empty())
            firstOutputSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        out.append(piece);
    };
    request.onErrorOutput = [&](std::string_view piece) { errors.append(piece); };
    EXPECT_EQ(platform::RunChild(request), 5);
    EXPECT_EQ(out, "one\n" + std::string(200000, 'y'));
    EXPECT_EQ(errors, "err\n");
    EXPECT_LT(firstOutputSeconds, 0.4) << "\"one\" is handed on while the child sleeps";
}

// Standard input made of files handed over one at a time while the child runs, as the segments
// of a download are: each whole and in order; a file that cannot be read ends the child before
// it reads past the gap; a child that stops reading neither hangs the run nor ends the program.
TEST(RunChild, ReadsStandardInputFromFilesHandedOverWhileItRuns) {
    const std::string big(1 << 20, 'a');  // more than the socket holds: read while it runs
    struct Row {
        const char* name;
        const char* script;
        std::vector<std::string> files;  // "missing" is not there
        int code;
        std::string got;  // what the child read, or its start where it was killed
    } rows[] = {
        {"every file in order", "cat > got; exit 4", {"big", "bee", "sea"}, 4, big + "bee" + "sea"},
        {"a file that cannot be read", "cat > got", {"big", "missing", "sea"}, 128 + SIGKILL, big},
        {"a child that reads no more", "head -c 10 > got", {"big", "bee", "sea"}, 0, "aaaaaaaaaa"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder dir("input");
        WriteFile(dir / "big", big);
        WriteFile(dir / "bee", "bee");
        WriteFile(dir / "sea", "sea");
        std::size_t next = 0;
        platform::ProcessRequest request;
        request.args = {"/bin/sh", "-c", row.script};
        request.workDir = dir.Path().string();
        request.inputFiles = [&]() -> std::optional<std::string> {
            if (next == row.files.size()) return std::nullopt;
            // Later files come while the child reads the first.
            if (next > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return dir / row.files[next++];
        };
        EXPECT_EQ(platform::RunChild(request), row.code);
        const std::string got = ReadFile(dir / "got");
        if (row.code == 128 + SIGKILL) {
            EXPECT_EQ(row.got.rfind(got, 0), 0u) << "read past the gap: " << got.size();
        } else {
            EXPECT_EQ(got, row.got);
        }
    }
}

// Whatever the runner set up for the child (pipes, the stop socket), a child that cannot start
// is a start failure and hands on nothing.
TEST(RunChild, AChildThatCannotStartIsAStartFailure) {
    TempFolder dir("run");
    WriteFile(dir / "not-executable", "#!/bin/sh\n");
    struct Row {
        const char* name;
        std::string program;
        std::string outputFile;
    } rows[] = {
        {"missing program", dir / "missing-program", {}},
        {"no such program on $PATH", "no-such-program-on-path", {}},
        {"not executable", dir / "not-executable", {}},
        {"output file in a missing folder", "/bin/true", dir / "missing-folder/out.txt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::atomic<bool> stop{false};
        bool handedOn = false;
        platform::ProcessRequest request;
        request.args = {row.program};
        request.outputFile = row.outputFile;
        request.onOutput = [&](std::string_view) { handedOn = true; };
        request.onErrorOutput = [&](std::string_view) { handedOn = true; };
        request.stop = &stop;
        EXPECT_EQ(platform::RunChild(request), platform::kStartFailed);
        EXPECT_FALSE(handedOn);
    }
}

// A program killed while RunChild waits for its child leaves no child running: the child ends
// with it. run_child_waiter waits on a long sleep and prints the sleep's process id.
TEST(RunChild, AChildEndsWithTheProgramThatWaitsForIt) {
    TempFolder dir("tied");
    const std::string out = dir / "out";
    const int waiter = platform::StartChild({{RUN_CHILD_WAITER}, {}, out, -1});
    ASSERT_GT(waiter, 0);
    ASSERT_TRUE(
        test::WaitFor([&] { return ReadFile(out).find('\n') != std::string::npos; }, 10000));
    const int sleeper = std::stoi(ReadFile(out));
    EXPECT_FALSE(test::ProcessEnded(sleeper)) << "the sleep runs while the waiter waits";
    kill(waiter, SIGKILL);
    waitpid(waiter, nullptr, 0);
    // The sleep lasts a minute: ending within half of it is ending with its parent, however
    // busy the machine.
    EXPECT_TRUE(test::WaitFor([&] { return test::ProcessEnded(sleeper); }, 30000))
        << "the sleep must end with its parent";
    if (!test::ProcessEnded(sleeper)) kill(sleeper, SIGKILL);
}

// The fetch template on an address left to ffmpeg, run by the real ffmpeg against loopback
// servers whose authorities are made at test time: every https connection checks the server's
// certificate against the authorities given (the program gives the system's store), a redirect's
// too; an https playlist, whose demuxer would open its segments and keys unchecked, is not
// read, and an http one cannot lead to https.
TEST(FetchAddressToTs, EveryHttpsConnectionIsChecked) {
    const test::Media& media = test::SampleMedia();
    test::VendorServer secure(media.folder), other(media.folder), plain(media.folder, "plain");
    test::VendorReply moved;
    moved.location = other.Origin() + "/sample.ts";
    secure.Answer("/moved.ts", moved);
    test::VendorReply mixed;
    mixed.body = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\n" + secure.Origin() +
                 "/sample.ts\n#EXT-X-ENDLIST\n";
    plain.Answer("/mixed.m3u8", mixed);
    struct Row {
        const char* name;
        std::string url;
        std::string caFile;
        std::string said;  // what the error output says of a refusal; empty: fetched
        const test::VendorServer* untouched;  // for a refusal: the server that gets no request
        std::string path;                     // of it
    } rows[] = {
        {"its own authority", secure.Origin() + "/sample.ts", secure.CaFile(), "", nullptr, ""},
        {"a playlist over plain http", plain.Origin() + "/hls/playlist.m3u8", "", "", nullptr, ""},
        {"the system's store", secure.Origin() + "/sample.ts", platform::SystemCertificates(),
         "certificate", &secure, "/sample.ts"},
        {"another authority", secure.Origin() + "/sample.ts", other.CaFile(), "certificate",
         &secure, "/sample.ts"},
        {"redirected to a server of another authority", secure.Origin() + "/moved.ts",
         secure.CaFile(), "certificate", &other, "/sample.ts"},
        {"an https playlist", secure.Origin() + "/hls/playlist.m3u8", secure.CaFile(),
         "Format not on whitelist", &secure, "/hls/seg000.ts"},
        {"an http playlist naming https segments", plain.Origin() + "/mixed.m3u8", secure.CaFile(),
         "Invalid data found", &secure, "/sample.ts"},
    };
    TempFolder out("fetch address");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string ts = out / "output.ts";
        fs::remove(ts);
        const int before = row.untouched ? row.untouched->CountOf(row.path) : 0;
        const FFmpegEnd end =
            RunToEnd({CmdFetchAddressToTs(test::RealFFmpeg(), row.url, ts, row.caFile), out / ""});
        if (row.said.empty()) {
            EXPECT_EQ(end.code, 0) << end.lastError;
            EXPECT_NEAR(test::MediaDuration(ts), media.seconds, 0.2);
            continue;
        }
        EXPECT_NE(end.code, 0);
        EXPECT_NE(end.lastError.find(row.said), std::string::npos) << end.lastError;
        EXPECT_FALSE(fs::exists(ts) && fs::file_size(ts) > 0);
        EXPECT_EQ(row.untouched->CountOf(row.path), before);
    }
}

}  // namespace
}  // namespace velmora
