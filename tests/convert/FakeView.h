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
    int progressPosition = 0;
    int processCount = 0;
    std::string convertCaption = "Convert single";
    bool convertEnabled = true;
    bool batchEnabled = true;
    std::function<void()> onProcessMessages;  // runs at each message-processing point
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
    void SetProgressPosition(int position) override { progressPosition = position; }
    void ProcessMessages() override {
        ++processCount;
        if (onProcessMessages) onProcessMessages();
    }
    void SetDownloadProgress(const playlist::MirrorProgress& progress) override {
        downloadProgress.push_back(progress);
        if (onDownloadProgress) onDownloadProgress();
    }
    std::string Status() const { return statuses.empty() ? "" : statuses.back(); }
};

}  // namespace velmora::test
