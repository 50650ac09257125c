#pragma once
// The main window's logic without a window, for the benchmarks that run Converter's steps: a
// view that shows nothing (fast mode on), gives Convert its input and output folder and notes
// whether an action runs and when a download last reported, dialogs that answer OK, and the
// benchmark's thread standing in for the window's event loop.

#include <chrono>
#include <optional>

#include "convert/Converter.h"
#include "tests/support/EventQueue.h"

namespace velmora::bench {

class BenchView : public MainView {
public:
    std::string InputText() const override { return input; }
    void SetInputText(const std::string&) override {}
    std::string OutputText() const override { return output; }
    void SetOutputText(const std::string&) override {}
    std::string RootText() const override { return {}; }
    void SetRootText(const std::string&) override {}
    bool FastMode() const override { return true; }
    void SetStatus(const std::string&) override {}
    void SetConvertCaption(const std::string&) override {}
    void SetButtonsEnabled(bool, bool) override {}
    void SetProgressMax(int) override {}
    void SetProgressPosition(double) override {}
    void SetProgressText(const std::string&) override {}
    void SetProgressBusy() override {}
    void SetRunning(bool on) override { running = on; }
    // The last report comes when the transfers have ended.
    void SetDownloadProgress(const playlist::MirrorProgress&) override {
        lastDownloadReport = std::chrono::steady_clock::now();
    }

    std::string input, output;  // what Convert takes
    bool running = false;       // an action runs
    std::chrono::steady_clock::time_point lastDownloadReport;
};

class NoDialogs : public Dialogs {
public:
    MsgButton ShowMessage(const MessageRequest&) override { return kOk; }
    std::optional<std::string> PickFolder(const std::string&) override { return {}; }
    std::optional<std::string> PickOpenFile(const FileRequest&) override { return {}; }
};

// Starts one of the converter's runs with `start` and runs the posted calls until it has ended.
inline RunOutcome Await(test::EventQueue& queue,
                        const std::function<void(Converter::Done)>& start) {
    std::optional<RunOutcome> outcome;
    start([&outcome](const RunOutcome& ended) { outcome = ended; });
    queue.RunUntil([&outcome] { return outcome.has_value(); }, 24 * 3600 * 1000);
    return *outcome;
}

}  // namespace velmora::bench
