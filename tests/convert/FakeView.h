#pragma once
// A main window stand-in for the conversion logic: boxes as plain fields, every status kept.

#include <functional>
#include <string>
#include <vector>

#include "convert/Converter.h"
#include "tests/support/EventQueue.h"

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
    int busyCount = 0;
    std::vector<bool> running;  // each SetRunning
    std::string convertCaption = "Convert single";
    bool convertEnabled = true;
    bool batchEnabled = true;
    std::function<void()> onStatus;       // runs after each status text is set
    std::function<void()> onRunStart;     // runs as each ffmpeg run starts (the bar turns busy)
    std::function<void()> onPosition;     // runs after each progress position is set
    std::function<void()> onInputChange;  // the input box's change handler
    std::vector<playlist::MirrorProgress> downloadProgress;
    std::function<void()> onDownloadProgress;  // runs at each report of a download
    RequestOptions requests;
    AddressTracks tracks;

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
    void SetStatus(const std::string& text) override {
        statuses.push_back(text);
        if (onStatus) onStatus();
    }
    void SetConvertCaption(const std::string& caption) override { convertCaption = caption; }
    void SetButtonsEnabled(bool convert, bool batch) override {
        convertEnabled = convert;
        batchEnabled = batch;
    }
    void SetProgressMax(int max) override { progressMax = max; }
    void SetProgressPosition(double position) override {
        progressPosition = position;
        positions.push_back(position);
        if (onPosition) onPosition();
    }
    void SetProgressText(const std::string& text) override { progressTexts.push_back(text); }
    void SetProgressBusy() override {
        ++busyCount;
        if (onRunStart) onRunStart();
    }
    void SetRunning(bool value) override { running.push_back(value); }
    void SetDownloadProgress(const playlist::MirrorProgress& progress) override {
        downloadProgress.push_back(progress);
        if (onDownloadProgress) onDownloadProgress();
    }
    RequestOptions Requests() const override { return requests; }
    AddressTracks Tracks() const override { return tracks; }
    std::string Status() const { return statuses.empty() ? "" : statuses.back(); }
};

// Runs the posted calls until the converter's action has ended; false when it did not end in
// time.
inline bool RunToEnd(EventQueue& queue, const Converter& converter) {
    return queue.RunUntil([&converter] { return !converter.Busy(); });
}

}  // namespace velmora::test
