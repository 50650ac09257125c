/*
 * Prepares HLS segments with ffmpeg and runs a Python server that publishes them as a live stream.
 * The constructor starts the script and learns its port from a file in a state folder, and the
 * destructor stops it. The URLs are built from that port, while the log is read from the same
 * state folder whenever a test asks.
 */
#include "tests/support/LiveOrigin.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/process.h"

namespace velmora::test {

fs::path LiveSegments(int seconds, int segmentSeconds) {
    static std::mutex lock;
    static std::map<std::pair<int, int>, std::unique_ptr<TempFolder>> made;
    // Held while ffmpeg runs, so a second caller with the same lengths waits and then gets the
    // finished folder.
    std::lock_guard<std::mutex> hold(lock);
    auto& folder = made[{seconds, segmentSeconds}];
    if (folder) return folder->Path();
    folder = std::make_unique<TempFolder>("live");
    const fs::path& root = folder->Path();
    MakeTestVideo(root / "source.mp4", seconds);
    // Copying without encoding can cut only at keyframes. MakeTestVideo sets one every second, so
    // whole-second lengths come out as asked.
    int code = platform::RunChild(
        {{RealFFmpeg(), "-v", "error", "-y", "-i", (root / "source.mp4").string(), "-c", "copy",
          "-f", "hls", "-hls_time", std::to_string(segmentSeconds), "-hls_list_size", "0",
          "-hls_segment_filename", (root / "seg%03d.ts").string(), (root / "index.m3u8").string()},
         {},
         {},
         120000});
    if (code != 0) throw std::runtime_error("ffmpeg failed making the live segments");
    return root;
}

LiveOrigin::LiveOrigin(const LiveOriginOptions& options) : options_(options) {
    std::vector<std::string> args = {options.segments.string(),
                                     state_.Path().string(),
                                     "--period",
                                     std::to_string(options.period),
                                     "--window",
                                     std::to_string(options.window),
                                     "--start",
                                     std::to_string(options.start)};
    if (options.endAfter >= 0)
        args.insert(args.end(), {"--end-after", std::to_string(options.endAfter)});
    for (int drop : options.drops) args.insert(args.end(), {"--drop", std::to_string(drop)});
    pid_ = StartServerScript("live_origin.py", args);
    const fs::path portFile = state_.Path() / "port";
    // The port is known only once the script has written it, so nothing can be requested before
    // this file exists.
    if (!WaitFor([&] { return fs::exists(portFile); }, 10000))
        throw std::runtime_error("the live origin did not start");
    port_ = std::stoi(ReadFile(portFile));
}

LiveOrigin::~LiveOrigin() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Reaps the child, so no zombie stays and the script has ended before its state folder is
        // removed.
        waitpid(pid_, nullptr, 0);
    }
}

std::string LiveOrigin::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/live.m3u8";
}

std::string LiveOrigin::SegmentUrl(int sequence) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/seg/" + std::to_string(sequence) + ".ts";
}

std::vector<OriginEvent> LiveOrigin::Log() const {
    std::vector<OriginEvent> events;
    std::istringstream lines(fs::exists(state_.Path() / "log") ? ReadFile(state_.Path() / "log")
                                                               : std::string());
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        OriginEvent event;
        // The fields depend on the kind: "ended 12.5" has only a time, "published 7 12.5" adds the
        // sequence, and "served 7 404 12.5" also the status.
        words >> event.kind;
        if (event.kind != "ended") words >> event.sequence;
        if (event.kind == "served") words >> event.status;
        words >> event.time;
        events.push_back(event);
    }
    return events;
}

fs::path LiveOrigin::SegmentFile(int sequence) const {
    char name[32];
    // Must match the name pattern given to ffmpeg in LiveSegments: sequence 7 is seg007.ts.
    std::snprintf(name, sizeof name, "seg%03d.ts", sequence);
    return options_.segments / name;
}

double WallSeconds() {
    // The wall clock, not the steady one, because these times are compared with those of another
    // process.
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace velmora::test
