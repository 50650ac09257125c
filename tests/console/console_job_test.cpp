// The jobs of the window from a terminal: the program run as a child with neither DISPLAY nor
// WAYLAND_DISPLAY, against the loopback origins and the real ffmpeg.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "console/ConsoleCut.h"
#include "platform/process.h"
#include "playlist/Mirror.h"
#include "tests/playlist/PlaylistMedia.h"
#include "tests/support/LiveOrigin.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VendorServer.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// How a run of the program ended, and what it wrote to standard output and error.
struct JobRun {
    // Stays out of the range of real exit codes, 0 to 255. The Ctrl+C tests also pass -1 when the
    // child was killed by the signal instead of exiting by itself, so such an end can't match an
    // expected code.
    int code = -1;
    std::string out, err;
};

// The frames of the first video stream of `file`, counted by ffprobe.
int VideoFrames(const fs::path& file) {
    TempFolder folder("frames");
    platform::ProcessRequest request;
    // With -count_frames ffprobe reads the stream through and counts what it finds, so the number
    // doesn't rest on what the container's header claims. The csv=p=0 form drops the section name,
    // which leaves a bare number for atoi.
    request.args = {"ffprobe",
                    "-v",
                    "error",
                    "-count_frames",
                    "-select_streams",
                    "v:0",
                    "-show_entries",
                    "stream=nb_read_frames",
                    "-of",
                    "csv=p=0",
                    file.string()};
    request.outputFile = folder / "count";
    // No file has -1 frames, so a failed probe shows up as a mismatch in the caller's comparison
    // rather than as an empty video.
    if (platform::RunChild(request) != 0) return -1;
    return std::atoi(test::ReadFile(folder / "count").c_str());
}

// The start times of the chapters of `file`, in seconds, read by ffprobe.
std::vector<double> ChapterStarts(const fs::path& file) {
    TempFolder folder("chapters");
    platform::ProcessRequest request;
    request.args = {"ffprobe", "-v", "error", "-show_chapters", "-of", "json", file.string()};
    request.outputFile = folder / "chapters";
    std::vector<double> starts;
    // A failed probe gives the same empty list as a file without chapters. The caller expects at
    // least one chapter in each of its rows, so either case fails there.
    if (platform::RunChild(request) != 0) return starts;
    const nlohmann::json probed = nlohmann::json::parse(test::ReadFile(folder / "chapters"));
    // A missing "chapters" key counts as an empty array. ffprobe writes start_time as a JSON
    // string, such as "1.000000", so it is read as text and then converted.
    for (const nlohmann::json& chapter : probed.value("chapters", nlohmann::json::array()))
        starts.push_back(std::stod(chapter["start_time"].get<std::string>()));
    return starts;
}

// The files of `folder` and its subfolders, but those still being written (".part").
std::vector<fs::path> WholeFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error_code overloads a folder that doesn't exist yet ends the loop at once and
    // gives an empty list instead of throwing. This lets a test poll the mirror before the program
    // has created it.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file() && it->path().extension() != ".part") files.push_back(it->path());
    }
    return files;
}

// Runs the program in a work folder of its own and gathers its exit code and both output streams.
// Run covers a job that ends by itself. A test that must signal the job starts it from Request,
// waits for its pid and then calls Collect. Runs within one test share the same two log files, so
// a run has to be collected before the next one starts.
class ConsoleJob : public ::testing::Test {
protected:
    // The child works in work_, so relative names in the arguments, such as "clip.mp4", resolve
    // there. The logs go to a separate folder, which keeps a listing of work_ down to the job's
    // own files.
    platform::ProcessRequest Request(const std::vector<std::string>& args) {
        platform::ProcessRequest request;
        request.args = {VELMORA_PROGRAM};
        request.args.insert(request.args.end(), args.begin(), args.end());
        request.outputFile = logs_ / "out";
        request.errorFile = logs_ / "err";
        request.workDir = work_.Path().string();
        return request;
    }
    // Call it only once the child has ended; before that the log files may hold just part of its
    // output.
    JobRun Collect(int code) {
        return {code, test::ReadFile(logs_ / "out"), test::ReadFile(logs_ / "err")};
    }
    JobRun Run(const std::vector<std::string>& args) {
        platform::ProcessRequest request = Request(args);
        request.timeoutMs = 240000;  // ends only a test that fails
        return Collect(platform::RunChild(request));
    }
    // Where the job's files land, as the program names them.
    std::string Place(const std::string& name) const {
        // The folder is made canonical because the tests compare this text exactly with the
        // printed paths, and a symlink in the temporary path would make them differ. Only the
        // folder has to exist, not the named file. Place("") gives the folder itself with a
        // trailing separator.
        return (fs::canonical(work_.Path()) / name).string();
    }

    test::ScopedEnv display_{"DISPLAY", std::nullopt};
    test::ScopedEnv wayland_{"WAYLAND_DISPLAY", std::nullopt};
    // In place before the test body runs. A test that needs another ffmpeg sets up its own inside
    // the body, as the gap test and the held join do.
    test::RealFFmpegOnPath ffmpeg_;
    TempFolder logs_{"logs"};
    TempFolder work_{"work"};
};

TEST_F(ConsoleJob, ARemotePlaylistBecomesTheNamedFile) {
    test::VendorServer server(test::SampleHls().root, "plain");
    const std::string url = server.Origin() + "/ts/index.m3u8";
    JobRun run = Run({"convert", url, "-o", "talk.mp4"});
    EXPECT_EQ(run.code, 0) << run.err;
    // Standard output carries the finished path and nothing else; progress and messages go to
    // standard error.
    EXPECT_EQ(run.out, Place("talk.mp4") + "\n");
    EXPECT_NEAR(test::MediaDuration(Place("talk.mp4")), test::SampleHls().seconds, 0.5);
    EXPECT_NE(run.err.find("Download: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Information: Conversion complete!"), std::string::npos) << run.err;
    // Done, the download's mirror goes, as in the window.
    EXPECT_FALSE(fs::exists(playlist::MirrorFolder(Place(""), url)));
}

TEST_F(ConsoleJob, ASegmentNotFoundFailsWithItsCause) {
    test::VendorServer server(test::SampleHls().root, "plain");
    test::VendorReply notFound;
    notFound.status = 404;
    server.Answer("/ts/seg002.ts", notFound);
    JobRun run = Run({"convert", server.Origin() + "/ts/index.m3u8", "-o", "talk.mp4", "-q"});
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_EQ(run.out, "");
    // rfind with position 0 matches only at the very start, so under -q nothing may be written
    // ahead of the error.
    EXPECT_EQ(run.err.rfind("Error: Download failed", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("404"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Place("talk.mp4")));
}

// Ctrl+C is Stop: the mirror stays, and the next run fetches only what it lacks.
TEST_F(ConsoleJob, CtrlCKeepsTheDownloadForTheNextRun) {
    test::VendorServer server(test::SampleHls().root, "plain");
    const std::string url = server.Origin() + "/ts/index.m3u8";
    const std::string mirror = playlist::MirrorFolder(Place(""), url);
    test::VendorReply held;
    // Nothing creates this file, so the reply for segment 3 stays held and the first run can't
    // finish before the signal reaches it.
    held.waitFor = logs_ / "never";
    server.Answer("/ts/seg003.ts", held);

    // StartChild returns while the job is still running, which gives the pid to signal. Run would
    // block until the end.
    const int pid = platform::StartChild(Request({"convert", url, "-o", "talk.mp4"}));
    ASSERT_GT(pid, 0);
    // Every segment but the held one is whole in the mirror.
    const std::size_t allButOne = test::SampleHls().segments - 1;
    ASSERT_TRUE(test::WaitFor([&] { return WholeFiles(mirror).size() >= allButOne; }, 60000))
        << ::testing::PrintToString(test::Listing(mirror));
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WEXITSTATUS means something only after a normal exit. The 130 expected below, 128 plus
    // SIGINT's 2, must therefore come from the program handling the signal and exiting, not from
    // being killed by it.
    JobRun stopped = Collect(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(stopped.code, 130) << stopped.err;
    EXPECT_EQ(stopped.out, "");
    EXPECT_TRUE(fs::is_directory(mirror));
    EXPECT_FALSE(fs::exists(Place("talk.mp4")));

    // Replaces the held reply, so the second run can get the segment the first one waited for.
    server.Answer("/ts/seg003.ts", {});
    JobRun again = Run({"convert", url, "-o", "talk.mp4"});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, Place("talk.mp4") + "\n");
    // The counts cover both runs, as the server is the same. Segment 3 was requested once while
    // held and once again afterwards, so 2; a 2 for any other segment would mean the mirror was
    // not reused. The "seg00" prefix fits indexes of one digit only.
    for (int i = 0; i < test::SampleHls().segments; ++i) {
        const std::string path = "/ts/seg00" + std::to_string(i) + ".ts";
        EXPECT_EQ(server.CountOf(path), i == 3 ? 2 : 1) << path;
    }
    EXPECT_NEAR(test::MediaDuration(Place("talk.mp4")), test::SampleHls().seconds, 0.5);
}

// A playlist run that left a segment out keeps its MP4, as the window does: incomplete.
TEST_F(ConsoleJob, AnMp4WithAGapIsKeptAsIncomplete) {
    test::FakeFFmpeg fake;
    // The line on ffmpeg's error output is what tells the program that a segment was left out.
    fake.SetErrorOutput("[hls @ 0x5581] Failed to open segment 2 of playlist 0\n");
    test::WriteFile(work_ / "list.m3u8", "x");
    JobRun run = Run({"convert", "list.m3u8", "-q"});
    // Code 3 sets an incomplete result apart from success, 0, and failure, 1. The file's path is
    // still printed, and without -o its name comes from the playlist: list.m3u8 gives list.mp4.
    EXPECT_EQ(run.code, 3) << run.err;
    EXPECT_EQ(run.out, Place("list.mp4") + "\n");
    EXPECT_NE(run.err.find("Incomplete MP4 kept: " + Place("list.mp4")), std::string::npos)
        << run.err;
}

TEST_F(ConsoleJob, RecordForSavesWhatTheTimeHeld) {
    test::LiveOrigin origin({test::LiveSegments(40, 1), 1.0});
    JobRun run = Run({"record", origin.Url(), "--for", "4s", "-o", "rec.mp4"});
    // Reaching the given time is a normal end for a recording, so the code is 0 and the path is
    // printed.
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, Place("rec.mp4") + "\n");
    EXPECT_GT(test::MediaDuration(Place("rec.mp4")), 0);
    EXPECT_NE(run.err.find("Recorded live: "), std::string::npos) << run.err;
}

TEST_F(ConsoleJob, CutDeletesAndKeepsStretchesToTheFrame) {
    const fs::path video = work_ / "clip.mp4";
    fs::copy_file(test::SampleMedia().mp4, video);
    // The expected counts derive from the source: a 4 s clip at 25 frames a second has 100, so
    // deleting 1-2 leaves 75, and deleting 0:00-0:01 and 3-4 leaves 50. One frame too many or too
    // few at a cut fails the row.
    const int frames = VideoFrames(video);  // 25 a second
    struct Row {
        std::vector<std::string> args;
        int frames;
    } rows[] = {
        {{"--delete", "1-2"}, frames - 25},
        {{"--delete", "0:00-0:01,3-4"}, frames - 50},
        {{"--keep", "1-3"}, 50},
        // Re-encoded from the kept seconds, the whole picture kept.
        {{"--delete", "1-2", "--reencode"}, frames - 25},
    };
    for (const Row& row : rows) {
        // Each row writes to the same cut.mp4, so from the second row on the job also has to
        // replace an existing output.
        std::vector<std::string> args = {"cut", "clip.mp4", "-o", "cut.mp4", "-q"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        JobRun run = Run(args);
        EXPECT_EQ(run.code, 0) << row.args[1] << run.err;
        EXPECT_EQ(run.out, Place("cut.mp4") + "\n") << row.args[1];
        EXPECT_EQ(VideoFrames(Place("cut.mp4")), row.frames) << row.args[1];
    }
    // The range ends far beyond the 4 s clip. That is refused with code 2, distinct from the 1 of
    // a job that failed, and no path is printed.
    JobRun past = Run({"cut", "clip.mp4", "--delete", "2-60"});
    EXPECT_EQ(past.code, 2) << past.err;
    EXPECT_EQ(past.out, "");
}

// A file per kept stretch, each with that stretch's frames, every one on standard output; or
// one file with a chapter where each kept stretch starts.
TEST_F(ConsoleJob, CutWritesAFilePerStretchOrChapters) {
    fs::copy_file(test::SampleMedia().mp4, work_ / "clip.mp4");
    // Deleting 1-2 of the 4 s clip keeps 0-1 and 2-4, hence files of 25 and 50 frames. Deleting
    // 0-1 keeps the single stretch 1-4, 75 frames, and its file is still numbered.
    struct Row {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, int>> files;  // name, frames
    } rows[] = {
        {{"--delete", "1-2"}, {{"cut-01.mp4", 25}, {"cut-02.mp4", 50}}},
        {{"--keep", "3-4,0-1"}, {{"cut-01.mp4", 25}, {"cut-02.mp4", 25}}},
        {{"--delete", "0-1", "--reencode"}, {{"cut-01.mp4", 75}}},
    };
    for (const Row& row : rows) {
        const std::string name = ::testing::PrintToString(row.args);
        // Removes what an earlier row left under the same names, so the frames counted below come
        // from this run. A file that isn't there is no error for remove.
        for (const auto& [file, frames] : row.files) fs::remove(work_ / file);
        std::vector<std::string> args = {"cut", "clip.mp4", "-o", "cut.mp4", "--separate", "-q"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        JobRun run = Run(args);
        EXPECT_EQ(run.code, 0) << name << run.err;
        std::string paths;
        for (const auto& [file, frames] : row.files) {
            paths += Place(file) + "\n";
            EXPECT_EQ(VideoFrames(Place(file)), frames) << name << file;
        }
        EXPECT_EQ(run.out, paths) << name;
        // With --separate the name given by -o only supplies the pattern for the numbered files;
        // no file of that name itself appears.
        EXPECT_FALSE(fs::exists(work_ / "cut.mp4")) << name;
    }

    // Starts are in the time of the joined output, not of the source. Deleting 1-2 keeps 0-1 and
    // 2-4; the second stretch began at 2 in the clip but follows one kept second, so its chapter
    // starts at 1. A single kept stretch still gets a chapter, at 0.
    struct Chapters {
        std::vector<std::string> args;
        std::vector<double> starts;
    } chapters[] = {
        {{"--delete", "1-2"}, {0, 1}},
        {{"--delete", "0-1,2-3", "--reencode"}, {0, 1}},
        {{"--keep", "0-1,2-3"}, {0, 1}},
        {{"--delete", "3-4"}, {0}},
    };
    for (const Chapters& row : chapters) {
        const std::string name = ::testing::PrintToString(row.args);
        std::vector<std::string> args = {"cut", "clip.mp4", "-o", "ch.mp4", "--chapters", "-q"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        JobRun run = Run(args);
        EXPECT_EQ(run.code, 0) << name << run.err;
        EXPECT_EQ(run.out, Place("ch.mp4") + "\n") << name;
        const std::vector<double> starts = ChapterStarts(Place("ch.mp4"));
        // Must stop the test on a mismatch, as the loop below indexes both lists by the same i.
        ASSERT_EQ(starts.size(), row.starts.size()) << name;
        for (std::size_t i = 0; i < starts.size(); ++i)
            EXPECT_NEAR(starts[i], row.starts[i], 0.05) << name << " chapter " << i;
    }
}

// Ctrl+C while the kept stretches are joined: stopped, and nothing under the output's name
// nor half-joined beside it.
TEST_F(ConsoleJob, CtrlCDuringACutLeavesNoOutput) {
    fs::copy_file(test::SampleMedia().mp4, work_ / "clip.mp4");
    // The real ffmpeg, but a join (a concat list read) starts its file and then waits.
    TempFolder bin("held join");
    // The script calls the real ffmpeg by its full path. Looked up by name it would find itself
    // again, since PATH is about to hold only this folder.
    const fs::path real = test::RealFFmpeg();
    fs::create_symlink(real.parent_path() / "ffprobe", bin / "ffprobe");
    // An argument equal to "concat" marks the join. The empty loop leaves the last argument, the
    // output path, in `last`. The partial file is written before the "joining" marker, so once the
    // test sees the marker there is something to clean up. Any other call is handed to the real
    // ffmpeg unchanged. sleep needs its full path for the same reason as ffmpeg.
    test::WriteFile(bin / "ffmpeg",
                    "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = concat ] && join=1; done\n"
                    "if [ -n \"$join\" ]; then\n"
                    "  for last in \"$@\"; do :; done\n"
                    "  printf 'half' > \"$last\"; : > \"${0%/*}/joining\"\n"
                    "  while :; do /bin/sleep 0.1; done\n"
                    "fi\nexec " +
                        real.string() + " \"$@\"\n");
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    test::ScopedEnv path("PATH", bin.Path().string());

    const int pid =
        platform::StartChild(Request({"cut", "clip.mp4", "--delete", "1-2", "-o", "cut.mp4"}));
    ASSERT_GT(pid, 0);
    // Signalling before the marker exists could stop the job in an earlier step and miss the join
    // altogether.
    ASSERT_TRUE(test::WaitFor([&] { return fs::exists(bin / "joining"); }, 120000));
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    JobRun stopped = Collect(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(stopped.code, 130) << stopped.err;
    EXPECT_EQ(stopped.out, "");
    // Comparing the whole listing catches a leftover under any name, including temporary pieces of
    // the cut.
    EXPECT_EQ(test::Listing(work_.Path()), std::vector<std::string>{"clip.mp4"});
}

TEST_F(ConsoleJob, ABatchNamesItsBrokenItem) {
    const fs::path root = work_ / "root";
    fs::create_directories(root / "good");
    fs::create_directories(root / "broken");
    fs::copy_file(test::SampleMedia().ts, root / "good" / "local.ts");
    test::WriteFile(root / "broken" / "local.ts", "not a transport stream\n");
    JobRun run = Run({"batch", "root", "-o", "out", "-q"});
    EXPECT_EQ(run.code, 1) << run.err;
    // The output is named after the item's folder, good, not after local.ts inside it. The good
    // item is converted and printed even though the broken one turns the batch's code into 1.
    EXPECT_EQ(run.out, Place("out/good.mp4") + "\n");
    EXPECT_NE(run.err.find("Batch conversion complete! 1/2 succeeded"), std::string::npos)
        << run.err;
    // The leading newline and indent tie the match to the item's own line in the summary. The exit
    // number itself is left open.
    EXPECT_NE(run.err.find("\n  broken (exit="), std::string::npos) << run.err;
}

TEST_F(ConsoleJob, ProbeDescribesAMasterAsJson) {
    test::VendorServer server(test::SampleHls().root, "plain");
    JobRun run = Run({"probe", server.Origin() + "/tracks.m3u8", "--json"});
    // Stops here on failure, because parse throws on text that isn't JSON. The size checks below
    // stop the test for a similar reason: indexing a const json past its end is undefined.
    ASSERT_EQ(run.code, 0) << run.err;
    const nlohmann::json probed = nlohmann::json::parse(run.out);
    EXPECT_EQ(probed["type"], "master");
    ASSERT_EQ(probed["variants"].size(), 2u);
    EXPECT_EQ(probed["variants"][0]["height"], 120);
    EXPECT_EQ(probed["variants"][1]["height"], 240);
    EXPECT_GT(probed["variants"][1]["bandwidth"], probed["variants"][0]["bandwidth"]);
    ASSERT_EQ(probed["audio"].size(), 2u);
    EXPECT_EQ(probed["audio"][1]["language"], "en");
    EXPECT_EQ(probed["audio"][1]["default"], true);
    EXPECT_EQ(probed["subtitles"].size(), 2u);
    // A master playlist lists no segments itself, so this count and the length have to come from a
    // media playlist that it points to.
    EXPECT_EQ(probed["segments"], test::SampleHls().segments);
    EXPECT_NEAR(probed["seconds"].get<double>(), test::SampleHls().seconds, 0.5);
    EXPECT_EQ(probed["live"], false);
}

TEST_F(ConsoleJob, ProbeDescribesAFile) {
    JobRun run = Run({"probe", test::SampleMedia().mp4.string()});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("video h264 160x120"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("audio aac"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Length: 4.0 s"), std::string::npos) << run.out;
    // A missing input fails with code 1 and leaves standard output empty, so a reader of the
    // output never takes an error for a description.
    JobRun missing = Run({"probe", "nothing.mp4"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.out, "");
}

// Checks the complement within 0 to 10 directly, without running the program. Keeping 5-7 and 1-2
// deletes 0-1, 2-5 and 7-10: the order given doesn't matter. The overlapping 1-4 and 2-6 act as
// one stretch 1-6. Keeping everything deletes nothing, with no empty ranges at the edges.
TEST(ConsoleCut, KeptStretchesBecomeTheDeletedOnes) {
    struct Row {
        std::vector<TimeRange> keep;
        std::vector<std::pair<int, int>> deleted;
    } rows[] = {
        {{{1, 3}}, {{0, 1}, {3, 10}}},
        {{{0, 10}}, {}},
        {{{5, 7}, {1, 2}}, {{0, 1}, {2, 5}, {7, 10}}},
        {{{1, 4}, {2, 6}}, {{0, 1}, {6, 10}}},  // overlapping
    };
    for (const Row& row : rows) {
        std::vector<std::pair<int, int>> deleted;
        for (const TimeRange& range : console::DeletedBetween(row.keep, 10))
            deleted.emplace_back(range.from, range.to);
        EXPECT_EQ(deleted, row.deleted);
    }
}

}  // namespace
}  // namespace velmora
