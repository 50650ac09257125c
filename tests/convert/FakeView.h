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
    std::function<void()> onProcessMessages;  // runs at each message-processing point

    std::string InputText() const override { return input; }
    std::string OutputText() const override { return output; }
    void SetOutputText(const std::string& folder) override { output = folder; }
    std::string RootText() const override { return root; }
    bool FastMode() const override { return fast; }
    void SetStatus(const std::string& text) override { statuses.push_back(text); }
    void SetProgressMax(int max) override { progressMax = max; }
    void SetProgressPosition(int position) override { progressPosition = position; }
    void ProcessMessages() override {
        ++processCount;
        if (onProcessMessages) onProcessMessages();
    }
    std::string Status() const { return statuses.empty() ? "" : statuses.back(); }
};

}  // namespace velmora::test
