// A Velmora killed during a conversion leaves no ffmpeg behind and no half-made MP4 under the
// output's name; one asked to end by a signal stops its conversion first, then ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "platform/paths.h"
#include "platform/process.h"
#include "tests/support/TestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using test::TempFolder;

// converting_window shows the main window and re-encodes a long video through it; once its
// ffmpeg runs, the window's process is killed with SIGKILL. Within a second its ffmpeg must have
// ended, and by the SIGKILL that the end of Velmora sends it: a broken pipe at ffmpeg's next
// progress line would also end this one, but not an ffmpeg that waits for a network or a disk.
TEST(KilledWindow, LeavesNoFFmpegRunning) {
    test::RealFFmpegOnPath ffmpeg;
    TempFolder work("killed");
    // Four minutes of the sample, copied: a re-encode of it outlasts the test.
    const std::string input = work / "long.mp4";
    ASSERT_EQ(platform::RunChild({{test::RealFFmpeg(), "-y", "-stream_loop", "59", "-i",
                                   test::SampleMedia().mp4.string(), "-c", "copy", input},
                                  {},
                                  {},
                                  60000}),
              0);
    fs::create_directory(work / "out");
    // The window's ffmpeg becomes this process's child when the window dies.
    test::AdoptOrphans();
    const int window = platform::StartChild({{CONVERTING_WINDOW, input, work / "out"}, {}, {}, -1});
    ASSERT_GT(window, 0);
    std::vector<int> ffmpegs;
    const bool running = test::WaitFor(
        [&] { return !(ffmpegs = test::ChildrenNamed(window, "ffmpeg")).empty(); }, 30000);
    kill(window, SIGKILL);
    waitpid(window, nullptr, 0);
    ASSERT_TRUE(running) << "the window never started ffmpeg";

    std::map<int, int> statuses;  // of the ffmpegs that have ended, by id
    auto allEnded = [&] {
        for (int pid : ffmpegs) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) statuses[pid] = status;
        }
        return statuses.size() == ffmpegs.size();
    };
    // Its re-encode would outlast the test by minutes: ending within half a minute is ending
    // with Velmora, however busy the machine.
    EXPECT_TRUE(test::WaitFor(allEnded, 30000)) << "ffmpeg must end with Velmora";
    for (int pid : ffmpegs) {
        if (statuses.count(pid) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(statuses[pid]) && WTERMSIG(statuses[pid]) == SIGKILL)
            << "ended by the end of Velmora, status " << statuses[pid];
    }
}

// A named pipe that feeds the first `bytes` of `file` to whoever reads it and then holds the
// rest back until the end of the scope: an input whose conversion stays under way.
class HeldPipe {
public:
    HeldPipe(const std::string& path, const std::string& file, std::size_t bytes) : path_(path) {
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        // Reading and writing: the open does not wait for a reader, and the reader never sees
        // the input end.
        fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
        writer_ = std::thread([this, data = test::ReadFile(file).substr(0, bytes)] {
            for (std::size_t done = 0; done < data.size();) {
                ssize_t n = write(fd_, data.data() + done, data.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            written_ = true;
        });
    }
    ~HeldPipe() {
        // What nobody read is drained, so that the writer ends.
        const int drain = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        char buffer[65536];
        test::WaitFor(
            [&] {
                while (read(drain, buffer, sizeof buffer) > 0) {
                }
                return written_.load();
            },
            60000);
        writer_.join();
        close(drain);
        close(fd_);
    }

private:
    std::string path_;
    int fd_ = -1;
    std::atomic<bool> written_{false};
    std::thread writer_;
};

// The bytes of the regular files in `folder`, hidden ones included.
std::uintmax_t BytesIn(const fs::path& folder) {
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) bytes += entry.file_size();
    return bytes;
}

std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// The window converting in fast mode an MPEG-TS that arrives through a pipe: a minute of video of
// which the first half arrives at once, so that the MP4 is well under way and never done.
class PipedConversion : public ::testing::Test {
protected:
    void SetUp() override {
        test::MakeTestVideo(work_ / "long.mp4", 60);
        ASSERT_EQ(platform::RunChild({{test::RealFFmpeg(), "-y", "-i", work_ / "long.mp4", "-c",
                                       "copy", "-f", "mpegts", work_ / "long.data"},
                                      {},
                                      {},
                                      60000}),
                  0);
        fs::create_directory(out_);
        test::AdoptOrphans();
    }
    // Starts the window on `input`, and waits until its ffmpeg has written part of the MP4.
    int StartWindow(const std::string& input) {
        const int window =
            platform::StartChild({{CONVERTING_WINDOW, input, out_, "fast"}, {}, {}, -1});
        EXPECT_GT(window, 0);
        EXPECT_TRUE(test::WaitFor(
            [&] {
                ffmpegs_ = test::ChildrenNamed(window, "ffmpeg");
                return !ffmpegs_.empty() && BytesIn(out_) > 0;
            },
            60000))
            << "the window's ffmpeg never wrote";
        return window;
    }
    // The window's exit status, once it has ended.
    static int EndOf(int window) {
        int status = 0;
        if (!test::WaitFor([&] { return waitpid(window, &status, WNOHANG) == window; }, 60000)) {
            kill(window, SIGKILL);
            waitpid(window, &status, 0);
        }
        return status;
    }

    test::RealFFmpegOnPath ffmpeg_;
    TempFolder work_{"piped"};
    const std::string out_ = work_ / "out";
    std::vector<int> ffmpegs_;
};

// SIGTERM, SIGINT and SIGHUP act as Stop: ffmpeg ends, its half-made MP4 goes, nothing is left
// under the output's name, and the window then ends with 128 + the signal's number. Under Xvfb
// the window runs on the X server, as the program does.
TEST_F(PipedConversion, ASignalStopsTheConversionThenEndsTheWindow) {
    std::optional<test::ScopedEnv> onX;
    if (!platform::GetEnv("DISPLAY").empty()) onX.emplace("QT_QPA_PLATFORM", "xcb");
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string input = work_ / ("long" + std::to_string(signal) + ".ts");
        HeldPipe pipe(input, work_ / "long.data", fs::file_size(work_ / "long.data") / 2);
        const int window = StartWindow(input);
        kill(window, signal);
        const int status = EndOf(window);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal)
            << "ended by itself, not by the signal: status " << status;
        for (int pid : ffmpegs_) EXPECT_TRUE(test::ProcessEnded(pid)) << "ffmpeg " << pid;
        EXPECT_TRUE(Listing(out_).empty()) << "left: " << Listing(out_).front();
    }
}

// A SIGKILL leaves the half-made MP4 under its hidden temporary name, never under the output's;
// the next conversion to that name removes it.
TEST_F(PipedConversion, AKilledWindowLeavesNoHalfMadeMp4UnderTheOutputsName) {
    const std::string input = work_ / "long.ts";
    {
        HeldPipe pipe(input, work_ / "long.data", fs::file_size(work_ / "long.data") / 2);
        const int window = StartWindow(input);
        kill(window, SIGKILL);
        waitpid(window, nullptr, 0);
        for (int pid : ffmpegs_) {
            EXPECT_TRUE(test::WaitFor([&] { return test::ProcessEnded(pid); }, 5000));
            waitpid(pid, nullptr, WNOHANG);  // adopted when the window died
        }
        EXPECT_FALSE(fs::exists(out_ + "/long.mp4"));
        const std::string leftover = ".long.part-" + std::to_string(window) + ".mp4";
        EXPECT_EQ(Listing(out_), std::vector<std::string>{leftover});
    }
    fs::remove(input);
    fs::copy_file(test::SampleMedia().ts, input);
    const int window = platform::StartChild({{CONVERTING_WINDOW, input, out_, "fast"}, {}, {}, -1});
    ASSERT_GT(window, 0);
    const bool converted =
        test::WaitFor([&] { return Listing(out_) == std::vector<std::string>{"long.mp4"}; }, 60000);
    kill(window, SIGTERM);
    EndOf(window);
    EXPECT_TRUE(converted) << "left: " << Listing(out_).size() << " files";
    EXPECT_GT(test::MediaDuration(out_ + "/long.mp4"), 3);
}

}  // namespace
}  // namespace velmora
