// The main window during a real re-encode that keeps both cores busy: how soon a click on Stop
// is handled, and how often the progress bar is repainted while ffmpeg runs.
//
// Run under a display (xvfb-run). Each round converts a 720p file with fast mode off (libx264
// "medium", which takes every core), lets it run for a while, then has another thread post a
// click on Stop into the window's event queue, as the display server's input would arrive, and
// notes when the button's click is handled. Prints the medians and the longest gaps.

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/Umain.h"
#include "bench/BenchView.h"
#include "bench/Timing.h"
#include "platform/process.h"
#include "ui/Style.h"

namespace fs = std::filesystem;
using namespace velmora;
using Clock = std::chrono::steady_clock;

namespace {

double MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Notes the time of every paint of the widget it watches.
class PaintLog : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) times.push_back(Clock::now());
        return false;
    }
    std::vector<Clock::time_point> times;
};

// The CPU time of this process's children so far, in seconds.
double ChildCpuSeconds() {
    std::FILE* stat = std::fopen("/proc/self/stat", "r");
    if (!stat) return 0;
    // Fields 16 and 17: cutime and cstime, in clock ticks.
    long long value = 0, cutime = 0, cstime = 0;
    char skip[512];
    if (std::fscanf(stat, "%*d (%511[^)]) %*c", skip) != 1) {
        std::fclose(stat);
        return 0;
    }
    for (int field = 4; field <= 17; ++field) {
        if (std::fscanf(stat, "%lld", &value) != 1) break;
        if (field == 16) cutime = value;
        if (field == 17) cstime = value;
    }
    std::fclose(stat);
    return static_cast<double>(cutime + cstime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    std::string ffmpeg = FindFFmpeg();
    if (ffmpeg.empty()) bench::Fail("ffmpeg not found");
    fs::path dir = fs::temp_directory_path() / "velmora-stop-bench";
    fs::create_directories(dir / "out");
    fs::path input = dir / "input-720p.mp4";
    if (!fs::exists(input)) {
        std::printf("making a 1-minute 720p input...\n");
        Command make = {
            ffmpeg,        "-y", "-f",   "lavfi",   "-i",      "testsrc2=size=1280x720:rate=30",
            "-t",          "60", "-c:v", "libx264", "-preset", "ultrafast",
            input.string()};
        if (platform::RunChild({make, {}, {}, -1}) != 0) bench::Fail("making the input");
    }

    QApplication app(argc, argv);
    ApplySkyStyle(app);
    bench::NoDialogs dialogs;
    TForm2 form(dialogs);
    form.show();
    form.ChkFast->setChecked(false);
    form.EdtOutput->setText(QString::fromStdString((dir / "out").string()));
    form.EdtInput->setText(QString::fromStdString(input.string()));
    PaintLog paints;
    form.ProgressBar1->installEventFilter(&paints);

    std::vector<double> latencies, medianGaps, longestGaps, busyCores;
    Clock::time_point posted, handled;
    QObject::connect(form.BtnStop, &QPushButton::clicked, [&] { handled = Clock::now(); });
    for (int round = 0; round < rounds; ++round) {
        paints.times.clear();
        std::thread user;
        double cpuBefore = ChildCpuSeconds();
        Clock::time_point started = Clock::now();
        // After 3 s of the run, a click on Stop arrives from outside the UI thread.
        QTimer::singleShot(3000, [&] {
            user = std::thread([&] {
                QPoint centre = form.BtnStop->rect().center();
                QPointF global = form.BtnStop->mapToGlobal(centre);
                posted = Clock::now();
                for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                    QCoreApplication::postEvent(
                        form.BtnStop,
                        new QMouseEvent(
                            type, QPointF(centre), global, Qt::LeftButton,
                            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                            Qt::NoModifier));
            });
        });
        form.BtnConvert->click();  // returns once the run has stopped
        Clock::time_point ended = Clock::now();
        user.join();
        if (form.LblStatus->text() != "Stopped") {
            bench::Fail("the run did not stop: " + form.LblStatus->text().toStdString());
        }
        latencies.push_back(MsBetween(posted, handled));
        busyCores.push_back((ChildCpuSeconds() - cpuBefore) / (MsBetween(started, ended) / 1000));
        // Gaps between repaints of the bar from the run's first to the click on Stop.
        std::vector<double> gaps;
        for (std::size_t i = 1; i < paints.times.size(); ++i) {
            if (paints.times[i] > posted) break;
            gaps.push_back(MsBetween(paints.times[i - 1], paints.times[i]));
        }
        if (gaps.empty()) {
            bench::Fail("the progress bar was not repainted");
        }
        auto longest = std::max_element(gaps.begin(), gaps.end());
        std::printf(
            "  longest gap ends %.0f ms after the start (gap %zu of %zu)\n",
            MsBetween(started, paints.times[static_cast<std::size_t>(longest - gaps.begin()) + 1]),
            static_cast<std::size_t>(longest - gaps.begin()), gaps.size());
        medianGaps.push_back(bench::Median(gaps));
        longestGaps.push_back(*std::max_element(gaps.begin(), gaps.end()));
        std::printf(
            "round %d: stop handled after %.1f ms, repaints every %.0f ms (longest %.0f ms), "
            "ffmpeg used %.2f cores\n",
            round + 1, latencies.back(), medianGaps.back(), longestGaps.back(), busyCores.back());
    }
    std::printf(
        "rounds: %d\nStop click handled, median: %.1f ms (goal: under 100 ms)\n"
        "progress bar repaint gap, median of rounds: %.0f ms; longest gap of all: %.0f ms "
        "(goal: at most 250 ms)\ncores kept busy by ffmpeg, median: %.2f\n",
        rounds, bench::Median(latencies), bench::Median(medianGaps),
        *std::max_element(longestGaps.begin(), longestGaps.end()), bench::Median(busyCores));
    return 0;
}
