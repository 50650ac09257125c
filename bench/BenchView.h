#pragma once
// The main window's logic without a window, for the benchmarks that run Converter's steps: a
// view that shows nothing (fast mode on) and notes when a download last reported, and dialogs
// that answer OK.

#include <chrono>

#include "Converter.h"

namespace velmora::bench {

class BenchView : public MainView {
public:
    std::string InputText() const override { return {}; }
    void SetInputText(const std::string&) override {}
    std::string OutputText() const override { return {}; }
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
    void ProcessMessages() override {}
    void Pump() override {}
    void SetRunning(bool) override {}
    // The last report comes when the transfers have ended.
    void SetDownloadProgress(const playlist::MirrorProgress&) override {
        lastDownloadReport = std::chrono::steady_clock::now();
    }

    std::chrono::steady_clock::time_point lastDownloadReport;
};

class NoDialogs : public Dialogs {
public:
    MsgButton ShowMessage(const MessageRequest&) override { return kOk; }
    std::optional<std::string> PickFolder(const std::string&) override { return {}; }
    std::optional<std::string> PickOpenFile(const FileRequest&) override { return {}; }
};

}  // namespace velmora::bench
