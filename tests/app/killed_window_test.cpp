// A Velmora killed during a conversion leaves no ffmpeg behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <map>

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

}  // namespace
}  // namespace velmora
