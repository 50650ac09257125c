// How late the main window's event loop gets to its work while a real ffmpeg run goes on.
//
// Run under a display (xvfb-run). The window is built as the program does (Sky style, TForm2)
// and driven through its controls only; a precise timer on the UI thread fires every 10 ms, and
// each firing's lateness is the time since the previous one minus 10 ms. Three scenarios, from
// the click on Convert to the end of the action, each bounded by a click on Stop:
//   re-encode:  a 1-minute 1280x720 file with fast mode off (libx264, both cores busy), Stop
//               after 15 s;
//   remote:     a 120-segment playlist (2 s segments) from the loopback test server, 100 ms
//               before every answer, fast mode on, to its end (Stop only after 90 s);
//   box:        the re-encode again; once progress shows, the window is closed and asks whether
//               to stop; the answer comes after a nested event loop of 5 s, as a modal box
//               keeps one, and is No; Stop 2 s later. Behind the box, the longest gap between
//               changes of the progress bar.
// Prints each scenario's 99th percentile and maximum lateness, ffmpeg's cores and the goals.
// Only the window's public controls are used, so the source builds against either run model.
// The inputs are made once with ffmpeg and kept in /tmp/velmora-latency-bench.
//
//   latency_bench

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/Umain.h"
#include "bench/Timing.h"
#include "platform/process.h"
#include "tests/support/VendorServer.h"
#include "ui/Style.h"

namespace fs = std::filesystem;
using namespace velmora;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTickMs = 10;
constexpr int kReencodeMs = 15000;       // the re-encode runs this long before Stop
constexpr int kRemoteLimitMs = 90000;    // Stop, should the remote conversion not end by then
constexpr int kBoxMs = 5000;             // how long the close question stays open
constexpr int kAfterBoxMs = 2000;        // the run goes on this long after the answer
constexpr int kProgressLimitMs = 60000;  // Stop, should no figure show by then

double MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void Make(const std::vector<std::string>& args) {
    platform::ProcessRequest make;
    make.args = args;
    if (platform::RunChild(make) != 0) bench::Fail("making the input: " + args.back());
}

// clang-format off
// 60 s of 1280x720 video with a tone, made once.
fs::path CachedFile(const fs::path& cache) {
    fs::path file = cache / "input-720p.mp4";
    if (fs::exists(file)) return file;
    std::printf("making the 1-minute 720p input...\n");
    std::fflush(stdout);
    fs::path part = cache / "input-720p.part.mp4";
    Make({test::RealFFmpeg(), "-v", "error", "-y",
          "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30",
          "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "60",
          "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
          "-c:a", "aac", "-b:a", "128k", part.string()});
    fs::rename(part, file);
    return file;
}

// 4 minutes of 1280x720 video with a tone in 120 two-second TS segments, as the playlist
// benchmark makes them, made once.
fs::path CachedPlaylist(const fs::path& cache) {
    fs::path folder = cache / "hls";
    if (fs::exists(folder / "index.m3u8")) return folder / "index.m3u8";
    std::printf("making the 120-segment playlist...\n");
    std::fflush(stdout);
    fs::path part = cache / "hls.part";
    fs::remove_all(part);
    fs::create_directories(part);
    Make({test::RealFFmpeg(), "-v", "error", "-y",
          "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25",
          "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "240",
          "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "2500k", "-maxrate", "2500k",
          "-bufsize", "5000k", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0",
          "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k",
          "-f", "hls", "-hls_time", "2", "-hls_list_size", "0", "-hls_playlist_type", "vod",
          "-hls_segment_filename", (part / "seg%03d.ts").string(),
          (part / "index.m3u8").string()});
    fs::remove_all(folder);
    fs::rename(part, folder);
    return folder / "index.m3u8";
}
// clang-format on

// The CPU time of this process's children so far, in seconds (fields 16 and 17 of
// /proc/self/stat: cutime and cstime, in clock ticks).
double ChildCpuSeconds() {
    std::ifstream file("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold spaces, start with the third.
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    std::string field;
    double ticks = 0;
    for (int number = 3; number <= 17 && fields >> field; ++number) {
        if (number >= 16) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    double one = 0;
    file >> one;
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", one);
    return text;
}

// The boxes of the window: the close question stays open for `holdMs` in a nested event loop,
// as a modal box keeps the loop going, and is answered No; every other box is answered OK.
class HeldDialogs : public Dialogs {
public:
    MsgButton ShowMessage(const MessageRequest& box) override {
        if (!(box.buttons & kNo) || holdMs <= 0) return kOk;
        question = box.text;
        opened = Clock::now();
        QEventLoop loop;
        QTimer::singleShot(holdMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
        closed = Clock::now();
        return kNo;
    }
    std::optional<std::string> PickFolder(const std::string&) override { return {}; }
    std::optional<std::string> PickOpenFile(const FileRequest&) override { return {}; }

    int holdMs = 0;
    std::string question;
    Clock::time_point opened, closed;
};

// Fires every 10 ms on the UI thread and keeps how late each firing came.
class Ticker {
public:
    Ticker() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kTickMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            Clock::time_point now = Clock::now();
            lateness.push_back(MsBetween(last_, now) - kTickMs);
            last_ = now;
        });
    }
    void Start() {
        lateness.clear();
        last_ = Clock::now();
        timer_.start();
    }
    void Stop() { timer_.stop(); }

    std::vector<double> lateness;  // ms

private:
    QTimer timer_;
    Clock::time_point last_;
};

struct Figures {
    double p99 = 0;
    double max = 0;
    std::size_t ticks = 0;
};

Figures Summarize(std::vector<double> lateness) {
    if (lateness.empty()) bench::Fail("the timer never fired");
    std::sort(lateness.begin(), lateness.end());
    auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(lateness.size())));
    return {lateness[std::max<std::size_t>(rank, 1) - 1], lateness.back(), lateness.size()};
}

// Notes when the Stop button is enabled and disabled: the window enables it for as long as an
// action runs, whichever way the action is carried out.
class RunWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::EnabledChange) return false;
        if (static_cast<QWidget*>(watched)->isEnabled()) {
            started = true;
        } else if (started && !ended) {
            ended = true;
            endedAt = Clock::now();
            if (onEnd) onEnd();
        }
        return false;
    }
    void Reset() {
        started = ended = false;
        onEnd = nullptr;
    }

    bool started = false;
    bool ended = false;
    Clock::time_point endedAt;
    std::function<void()> onEnd;
};

struct Bench {
    Bench(TForm2& window, HeldDialogs& boxes, fs::path output)
        : form(window), dialogs(boxes), out(std::move(output)) {}

    TForm2& form;
    HeldDialogs& dialogs;
    Ticker ticker;
    RunWatch watch;
    std::vector<Clock::time_point> progressChanges;
    fs::path out;
};

void StopRun(Bench& bench) {
    if (bench.form.BtnStop->isEnabled()) bench.form.BtnStop->click();
}

// Clicks Convert from the event loop and runs it until the action has ended, clicking Stop
// should it still run after `limitMs`. Returns the lateness figures from the click to the end of
// the action.
Figures RunScenario(Bench& bench, const char* name, int limitMs) {
    std::error_code ec;
    fs::remove_all(bench.out, ec);
    fs::create_directories(bench.out);
    // Let the window settle before the clock starts.
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();

    std::printf("%s (load average %s)...\n", name, LoadAverage().c_str());
    std::fflush(stdout);
    bench.progressChanges.clear();
    bench.watch.Reset();
    QEventLoop loop;
    bench.watch.onEnd = [&] {
        bench.ticker.Stop();
        loop.quit();
    };
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] { StopRun(bench); });
    bench.ticker.Start();
    Clock::time_point clicked;
    double cpuBefore = ChildCpuSeconds();
    QTimer::singleShot(0, [&] {
        clicked = Clock::now();
        limit.start(limitMs);
        // Returns at once when the run goes on in the background, or only once it has ended.
        bench.form.BtnConvert->click();
    });
    loop.exec();
    Figures figures = Summarize(bench.ticker.lateness);
    double seconds = MsBetween(clicked, bench.watch.endedAt) / 1000;
    std::printf(
        "  ended after %.1f s: \"%s\"; ffmpeg used %.2f cores; %zu firings, p99 %.1f ms, max "
        "%.1f ms\n",
        seconds, bench.form.LblStatus->text().toStdString().c_str(),
        (ChildCpuSeconds() - cpuBefore) / seconds, figures.ticks, figures.p99, figures.max);
    std::fflush(stdout);
    return figures;
}

void ExpectStatus(Bench& bench, const std::string& start) {
    std::string status = bench.form.LblStatus->text().toStdString();
    if (status.rfind(start, 0) != 0) bench::Fail("the run ended with \"" + status + "\"");
}

// The longest time behind the box without a change of the progress bar: from its opening to
// the first change, between changes, and from the last change to its closing.
double LongestGapBehindBox(const Bench& bench, int& changes) {
    Clock::time_point last = bench.dialogs.opened;
    double longest = 0;
    changes = 0;
    for (Clock::time_point change : bench.progressChanges) {
        if (change <= bench.dialogs.opened || change >= bench.dialogs.closed) continue;
        longest = std::max(longest, MsBetween(last, change));
        last = change;
        ++changes;
    }
    return std::max(longest, MsBetween(last, bench.dialogs.closed));
}

}  // namespace

int main(int argc, char** argv) {
    fs::path cache = fs::temp_directory_path() / "velmora-latency-bench";
    fs::create_directories(cache);
    fs::path file = CachedFile(cache);
    fs::path playlist = CachedPlaylist(cache);
    test::VendorServer server(cache, "plain");
    test::VendorReply late;
    late.delayMs = 100;
    server.Answer("*", late);
    std::string url = server.Origin() + "/" + fs::relative(playlist, cache).string();

    QApplication app(argc, argv);
    ApplySkyStyle(app);
    HeldDialogs dialogs;
    TForm2 form(dialogs);
    // No vendor server: the start-up task stays idle.
    form.SetUpdaterSettings({});
    form.show();
    Bench bench(form, dialogs, cache / "out");
    form.EdtOutput->setText(QString::fromStdString(bench.out.string()));
    form.BtnStop->installEventFilter(&bench.watch);
    QObject::connect(form.ProgressBar1, &QProgressBar::valueChanged,
                     [&bench] { bench.progressChanges.push_back(Clock::now()); });

    std::printf("lateness of a 10 ms timer on the UI thread, from the click to the action's end\n");
    form.ChkFast->setChecked(false);
    form.EdtInput->setText(QString::fromStdString(file.string()));
    Figures reencode =
        RunScenario(bench, "re-encode, 1280x720, fast mode off, Stop after 15 s", kReencodeMs);
    ExpectStatus(bench, "Stopped");

    form.ChkFast->setChecked(true);
    form.EdtInput->setText(QString::fromStdString(url));
    Figures remote = RunScenario(bench, "remote playlist, 120 segments, 100 ms before every answer",
                                 kRemoteLimitMs);
    ExpectStatus(bench, "Conversion complete");

    form.ChkFast->setChecked(false);
    form.EdtInput->setText(QString::fromStdString(file.string()));
    dialogs.holdMs = kBoxMs;
    bool asked = false;
    // Once the bar shows a figure, the window is closed; Stop comes a while after the answer.
    QMetaObject::Connection closer =
        QObject::connect(form.ProgressBar1, &QProgressBar::valueChanged, [&](int value) {
            if (asked || value <= 0 || !form.BtnStop->isEnabled()) return;
            asked = true;
            QTimer::singleShot(0, [&] {
                form.close();
                QTimer::singleShot(kAfterBoxMs, [&] { StopRun(bench); });
            });
        });
    Figures boxed =
        RunScenario(bench, "re-encode with the close question open for 5 s", kProgressLimitMs);
    QObject::disconnect(closer);
    if (!asked) bench::Fail("no progress shown within 60 s");
    ExpectStatus(bench, "Stopped");
    if (dialogs.question.empty()) bench::Fail("the window did not ask before closing");
    int changes = 0;
    double gap = LongestGapBehindBox(bench, changes);
    std::printf("  box \"%s\" open %.1f s: %d progress changes, longest gap %.0f ms\n\n",
                dialogs.question.c_str(), MsBetween(dialogs.opened, dialogs.closed) / 1000, changes,
                gap);

    std::printf(
        "| scenario | p99 | max | goal |\n| --- | --- | --- | --- |\n"
        "| re-encode (fast mode off) | %.1f ms | %.1f ms | p99 under 16 ms, max under 50 ms |\n"
        "| remote playlist, 120 segments | %.1f ms | %.1f ms | p99 under 16 ms, max under 50 ms |\n"
        "| re-encode, close question open 5 s | %.1f ms | %.1f ms | p99 under 16 ms, max under "
        "50 ms |\n\nlongest gap between progress changes behind the box: %.0f ms (goal: at most "
        "250 ms)\n",
        reencode.p99, reencode.max, remote.p99, remote.max, boxed.p99, boxed.max, gap);
    return 0;
}
