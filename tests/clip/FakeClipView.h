/*
 * Holds a view driven from both sides: a test sets position, output, crop and selected, which the
 * editor reads through the getters, and the editor's calls land in the other fields for the test
 * to check. Statuses, progress and exporting keep their whole history in call order, while texts
 * and the image keep just the latest value. Settle then runs the event queue, so results are to be
 * checked after it returns true.
 */
#pragma once
// A clip window stand-in that records what the editor shows, and the wait for the editor's
// work in the logic tests.

#include <string>
#include <vector>

#include "clip/logic/ClipEditor.h"
#include "tests/support/EventQueue.h"

namespace velmora::test {

class FakeClipView : public ClipView {
public:
    void SetControlsEnabled(bool on) override { enabled = on; }
    void SetStatus(const std::string& text) override { statuses.push_back(text); }
    void SetVideoSizeText(const std::string& text) override { videoSize = text; }
    void SetTimeText(const std::string& text) override { timeText = text; }
    int TrackPosition() const override { return position; }
    // A position set before this call is lost, so a test sets its marks after the load has
    // settled.
    void ResetTrack(int max) override {
        trackMax = max;
        position = 0;
    }
    std::string OutputText() const override { return output; }
    void SetOutputText(const std::string& text) override { output = text; }
    std::string CropText() const override { return crop; }
    void ShowImage(const Image& shown) override {
        image = shown;
        ++images;
    }
    void AddSegmentRow(const std::string& caption, const std::string& duration) override {
        rows.push_back({caption, duration});
    }
    // The row must exist: erasing at -1 or past the end is undefined. The selection stays as the
    // test left it.
    void RemoveSegmentRow(int row) override { rows.erase(rows.begin() + row); }
    void ClearSegmentRows() override { rows.clear(); }
    int SelectedSegmentRow() const override { return selected; }
    void StopPreview() override { ++stops; }
    void ShowProgress(double fraction, const std::string& text) override {
        progress.push_back({fraction, text});
    }
    void SetExporting(bool on) override { exporting.push_back(on); }
    void ActionEnded() override { ++actionsEnded; }

    std::string Status() const { return statuses.empty() ? "" : statuses.back(); }

    bool enabled = true;
    std::vector<std::string> statuses;
    std::string videoSize;
    std::string timeText;
    int position = 0;
    int trackMax = -1;
    std::string output;
    std::string crop;
    Image image;
    // Counts calls, so that showing an identical picture again is still noticed.
    int images = 0;
    std::vector<std::vector<std::string>> rows;
    int selected = -1;
    int stops = 0;
    struct Progress {
        double fraction;
        std::string text;
    };
    std::vector<Progress> progress;
    std::vector<bool> exporting;
    int actionsEnded = 0;
};

// Runs the posted calls until the editor's load or export, and its still, have ended; false
// when they take longer than two minutes.
inline bool Settle(EventQueue& events, const ClipEditor& editor) {
    return events.RunUntil([&] { return !editor.Busy() && !editor.Grabbing(); });
}

}  // namespace velmora::test
