// Time from starting the program to its main window on screen, and the program's idle memory.
//
// Without arguments it starts itself again and again as a child ("--child FILE"), which builds
// the main window exactly as the program does, and prints the median time from the parent's
// spawn to the window's first paint, and the resident memory of the idle window.

#include <time.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/Umain.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "ui/QtDialogs.h"
#include "ui/Style.h"

namespace {

long long NowMicros() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

// Writes "<monotonic µs at first paint> <idle RSS KiB>" into its file and ends.
class PaintProbe : public QObject {
public:
    explicit PaintProbe(std::string file) : file_(std::move(file)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && shownAt_ == 0) {
            shownAt_ = NowMicros();
            QTimer::singleShot(1000, [this] {
                std::ofstream(file_) << shownAt_ << " " << ResidentKiB() << "\n";
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    std::string file_;
    long long shownAt_ = 0;
};

int Child(int argc, char** argv, const std::string& file) {
    QApplication app(argc, argv);
    velmora::ApplySkyStyle(app);
    velmora::QtDialogs dialogs;
    velmora::TForm2 form(dialogs);
    dialogs.SetParent(&form);
    PaintProbe probe(file);
    form.installEventFilter(&probe);
    form.show();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--child") return Child(argc, argv, argv[2]);
    int runs = argc > 1 ? std::atoi(argv[1]) : 11;
    const std::string result = velmora::platform::TempDir() + "/velmora-startup-bench.txt";
    std::vector<double> millis;
    std::vector<long> memory;
    for (int i = 0; i < runs; ++i) {
        std::remove(result.c_str());
        velmora::platform::ProcessRequest child{
            {velmora::platform::ProgramFile(), "--child", result}, {}, {}, -1};
        long long start = NowMicros();
        if (velmora::platform::RunChild(child) != 0) return 1;
        long long shown = 0;
        long rss = 0;
        if (!(std::ifstream(result) >> shown >> rss)) return 1;
        millis.push_back(static_cast<double>(shown - start) / 1000.0);
        memory.push_back(rss);
    }
    std::sort(millis.begin(), millis.end());
    std::sort(memory.begin(), memory.end());
    std::printf(
        "runs: %d\nstart to shown window: median %.1f ms (min %.1f, max %.1f; goal: "
        "under 300 ms)\nidle resident memory: median %.1f MiB\n",
        runs, millis[millis.size() / 2], millis.front(), millis.back(),
        static_cast<double>(memory[memory.size() / 2]) / 1024.0);
    return 0;
}
