#pragma once
// A main window stand-in for the conversion logic: boxes as plain fields, every status kept.

#include <functional>
#include <string>
#include <vector>

#include "Converter.h"

namespace velmora::test {

class FakeView : public MainView {
public:
    std::string input, output, root;
    bool fast = true;
    std::vector<std::string> statuses;
    int progressMax = 100;
    double progressPosition = 0;
    std::vector<double> positions;           // every position set
    std::vector<std::string> progressTexts;  // every text set, the empty one included
    int processCount = 0;
    int pumpCount = 0;
    int busyCount = 0;
    std::vector<bool> running;  // each SetRunning
    std::string convertCaption = "Convert single";
    bool convertEnabled = true;
    bool batchEnabled = true;
    std::function<void()> onProcessMessages;  // runs at each message-processing point
    std::function<void()> onPump;             // runs at each pump while something runs
    std::function<void()> onInputChange;      // the input box's change handler
    std::vector<playlist::MirrorProgress> downloadProgress;
    std::function<void()> onDownloadProgress;  // runs at each report of a download

    std::string InputText() const override { return input; }
    void SetInputText(const std::string& text) override {
        input = text;
        if (onInputChange) onInputChange();
    }
    std::string OutputText() const override { return output; }
    void SetOutputText(const std::string& folder) override { output = folder; }
    std::string RootText() const override { return root; }
    void SetRootText(const std::string& text) override { root = text; }
    bool FastMode() const override { return fast; }
    void SetStatus(const std::string& text) override { statuses.push_back(text); }
    void SetConvertCaption(const std::string& caption) override { convertCaption = caption; }
    void SetButtonsEnabled(bool convert, bool batch) override {
        convertEnabled = convert;
        batchEnabled = batch;
    }
    void SetProgressMax(int max) override { progressMax = max; }
    void SetProgressPosition(double position) override {
        progressPosition = position;
        positions.push_back(position);
    }
    void SetProgressText(const std::string& text) override { progressTexts.push_back(text); }
    void SetProgressBusy() override { ++busyCount; }
    void ProcessMessages() override {
        ++processCount;
        if (onProcessMessages) onProcessMessages();
    }
    void Pump() override {
        ++pumpCount;
        if (onPump) onPump();
    }
    void SetRunning(bool value) override { running.push_back(value); }
    void SetDownloadProgress(const playlist::MirrorProgress& progress) override {
        downloadProgress.push_back(progress);
        if (onDownloadProgress) onDownloadProgress();
    }
    std::string Status() const { return statuses.empty() ? "" : statuses.back(); }
};

}  // namespace velmora::test
