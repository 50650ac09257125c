// Times the clip window's timeline strip on an hour-long 1280x720 H.264 file at 25 frames a
// second with a key frame every 2 s and a sine tone (two minutes made once by ffmpeg, repeated
// by stream copy, kept in the temporary folder), its pictures made through a Qt event loop as
// in the window:
//   - from the load to the first thumbnail, to every thumbnail the whole video's view of an
//     840-pixel strip shows, to every thumbnail, and to the whole waveform;
//   - how late a 1 ms timer on that event loop fires meanwhile (99th percentile and worst);
//   - the still at 59:09 (the editor's own command) alone, and asked for while the strip is
//     being made;
//   - the second opening, read from the cache.
// `strip_bench [FILE]`: another file instead.

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "bench/Timing.h"
#include "clip/logic/ClipCommands.h"
#include "clip/logic/ClipLogic.h"
#include "clip/logic/FrameClock.h"
#include "clip/logic/StripMaker.h"
#include "clip/logic/Timeline.h"
#include "ffmpeg/FFmpegRun.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace velmora;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kStripWidth = 840;
constexpr int kThumbWidth = 96;  // 54 pixels high, 16:9
constexpr std::int64_t kStillUs = (59 * 60 + 9) * std::int64_t{1000000};

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Run(const Command& cmd, const std::string& what, const std::string& log = {}) {
    if (platform::RunChild({cmd, {}, log, -1}) != 0) bench::Fail(what);
}

// The hour-long input, made once in `dir`.
std::string HourFile(const std::string& ffmpeg, const fs::path& dir) {
    const fs::path hour = dir / "hour-720p.mp4";
    if (fs::exists(hour)) return hour.string();
    fs::create_directories(dir);
    const std::string piece = (dir / "piece.mp4").string();
    Run({ffmpeg,
         "-y",
         "-v",
         "error",
         "-f",
         "lavfi",
         "-i",
         "testsrc2=s=1280x720:r=25:d=120",
         "-f",
         "lavfi",
         "-i",
         "sine=frequency=440:d=120",
         "-c:v",
         "libx264",
         "-preset",
         "ultrafast",
         "-g",
         "50",
         "-keyint_min",
         "50",
         "-sc_threshold",
         "0",
         "-pix_fmt",
         "yuv420p",
         "-c:a",
         "aac",
         "-shortest",
         piece},
        "making the two minutes");
    const std::string list = (dir / "list.txt").string();
    std::ofstream out(list);
    for (int k = 0; k < 30; ++k) out << "file '" << piece << "'\n";
    out.close();
    const std::string part = (dir / "hour.part.mp4").string();
    Run({ffmpeg, "-y", "-v", "error", "-f", "concat", "-safe", "0", "-i", list, "-c", "copy", part},
        "joining the hour");
    fs::rename(part, hour);
    return hour.string();
}

FrameClock Probe(const std::string& ffmpeg, const std::string& input, const fs::path& work) {
    const std::string packets = (work / "packets.txt").string();
    Run(CmdVideoPackets((fs::path(ffmpeg).parent_path() / "ffprobe").string(), input), "ffprobe",
        packets);
    std::ifstream in(packets);
    return FrameClock(VideoPacketsFromProbe(std::string(std::istreambuf_iterator<char>(in), {})));
}

double StillSeconds(const std::string& ffmpeg, const std::string& input, const FrameClock& frames,
                    const fs::path& work) {
    const std::string out = (work / "still.jpg").string();
    return bench::Seconds(
        [&] { Run(CmdStill(ffmpeg, input, StillSeekAt(frames, kStillUs), out), "the still"); });
}

// Timer lateness in ms: a 1 ms timer's gaps beyond 1 ms while `running` holds.
class Lateness {
public:
    Lateness() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            if (running)
                late_.push_back(std::chrono::duration<double, std::milli>(now - last_).count() - 1);
            last_ = now;
        });
        last_ = Clock::now();
        timer_.start(1);
    }
    double Percentile(double share) {
        if (late_.empty()) return 0;
        std::sort(late_.begin(), late_.end());
        return late_[std::min(late_.size() - 1,
                              static_cast<size_t>(static_cast<double>(late_.size()) * share))];
    }
    bool running = true;

private:
    QTimer timer_;
    Clock::time_point last_;
    std::vector<double> late_;
};

struct Times {
    double first = -1, visible = -1, thumbs = -1, wave = -1;
};

// Notes when each stage of the strip has arrived; quits the loop when all has.
void Note(const StripMaker& maker, const std::vector<int>& visible, Clock::time_point start,
          Times& times) {
    const StripPictures& made = maker.Pictures();
    auto has = [&](int k) { return !made.thumbs[static_cast<size_t>(k)].empty(); };
    if (times.first < 0 && MadeAtOrBefore(made.thumbs, int(made.thumbs.size()) - 1) >= 0)
        times.first = Since(start);
    if (times.visible < 0 && !made.thumbs.empty() &&
        std::all_of(visible.begin(), visible.end(), has))
        times.visible = Since(start);
    if (times.thumbs < 0 && made.thumbsDone) times.thumbs = Since(start);
    if (times.wave < 0 && made.peaksDone) times.wave = Since(start);
    if (made.thumbsDone && made.peaksDone) QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string ffmpeg = FindFFmpeg();
    if (ffmpeg.empty()) bench::Fail("no ffmpeg");
    const fs::path dir = fs::temp_directory_path() / "velmora-strip-bench";
    const std::string input = argc > 1 ? argv[1] : HourFile(ffmpeg, dir);
    const fs::path work = dir / "work";
    const fs::path cache = dir / "cache";
    fs::remove_all(work);
    fs::remove_all(cache);
    fs::create_directories(work);
    const FrameClock frames = Probe(ffmpeg, input, work);
    const std::int64_t durationUs = frames.TimeOf(frames.Count() - 1) + frames.FrameUs();
    const double stillAlone = StillSeconds(ffmpeg, input, frames, work);

    Post post = [](std::function<void()> call) {
        QMetaObject::invokeMethod(qApp, std::move(call), Qt::QueuedConnection);
    };
    const std::int64_t step = ThumbStepUs(durationUs);
    std::vector<int> visible;
    for (const ThumbPlace& place : ThumbPlaces({durationUs, 40000, 0, 0, kStripWidth}, step,
                                               int((durationUs + step - 1) / step), kThumbWidth))
        visible.push_back(place.index);
    Times times;
    Clock::time_point start = Clock::now();
    StripMaker* current = nullptr;
    StripMaker maker(post, [&] { Note(*current, visible, start, times); });
    current = &maker;
    double stillDuring = -1;
    std::thread still;
    Lateness lateness;
    QTimer::singleShot(0, [&] {
        start = Clock::now();
        maker.Load(input, durationUs, cache.string(), work.string() + "/");
        maker.Want(visible);  // as the strip does when it paints the whole video
    });
    QTimer::singleShot(700, [&] {
        still = std::thread([&] { stillDuring = StillSeconds(ffmpeg, input, frames, work); });
    });
    app.exec();
    lateness.running = false;
    still.join();

    Times again;
    StripMaker second(post, [&] { Note(second, {}, start, again); });
    QTimer::singleShot(0, [&] {
        start = Clock::now();
        second.Load(input, durationUs, cache.string(), work.string() + "/");
    });
    app.exec();
    if (!second.FromCache()) bench::Fail("the second opening did not read the cache");

    std::printf("strip of %s (%.0f s, %zu thumbnails every %.2f s, %zu shown whole)\n",
                input.c_str(), static_cast<double>(durationUs) / 1e6,
                maker.Pictures().thumbs.size(), static_cast<double>(step) / 1e6, visible.size());
    std::printf("first thumbnail      %6.2f s\n", times.first);
    std::printf("visible thumbnails   %6.2f s\n", times.visible);
    std::printf("all thumbnails       %6.2f s\n", times.thumbs);
    std::printf("whole waveform       %6.2f s\n", times.wave);
    std::printf("event loop late      p99 %.1f ms, worst %.1f ms\n", lateness.Percentile(0.99),
                lateness.Percentile(1.0));
    std::printf("still at 59:09       alone %.2f s, while the strip is made %.2f s\n", stillAlone,
                stillDuring);
    std::printf("second opening       %6.2f s (from the cache)\n", again.wave);
    return 0;
}
