// Time from starting the program to its main window on screen, and the program's idle memory.
//
// Without arguments it starts itself again and again as a child ("--child"), which builds the
// main window exactly as the program does, and prints the median time from the parent's spawn
// to the window's first paint, and the resident memory of the idle window.

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "QtDialogs.h"
#include "Style.h"
#include "Umain.h"

extern char** environ;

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

// Prints "<monotonic µs at first paint> <idle RSS KiB>" and ends.
class PaintProbe : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && shownAt_ == 0) {
            shownAt_ = NowMicros();
            QTimer::singleShot(1000, [this] {
                std::printf("%lld %ld\n", shownAt_, ResidentKiB());
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    long long shownAt_ = 0;
};

int Child(int argc, char** argv) {
    QApplication app(argc, argv);
    velmora::ApplySkyStyle(app);
    velmora::QtDialogs dialogs;
    velmora::TForm2 form(dialogs);
    dialogs.SetParent(&form);
    PaintProbe probe;
    form.installEventFilter(&probe);
    form.show();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--child") return Child(argc, argv);
    int runs = argc > 1 ? std::atoi(argv[1]) : 11;
    std::vector<double> millis;
    std::vector<long> memory;
    for (int i = 0; i < runs; ++i) {
        int pipes[2];
        if (pipe(pipes) != 0) return 1;
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, pipes[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&files, pipes[0]);
        char child[] = "--child";
        char* args[] = {argv[0], child, nullptr};
        pid_t pid = 0;
        long long start = NowMicros();
        if (posix_spawn(&pid, "/proc/self/exe", &files, nullptr, args, environ) != 0) return 1;
        posix_spawn_file_actions_destroy(&files);
        close(pipes[1]);
        FILE* out = fdopen(pipes[0], "r");
        long long shown = 0;
        long rss = 0;
        int fields = std::fscanf(out, "%lld %ld", &shown, &rss);
        fclose(out);
        waitpid(pid, nullptr, 0);
        if (fields != 2) return 1;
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
