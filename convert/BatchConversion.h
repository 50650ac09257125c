#pragma once
// The Batch Convert action: each folder directly inside the root that holds a local input
// ("local.m3u8" or another "local.*") becomes one MP4 named after it in the output folder. The
// items run side by side, each on a lane of the scheduler, and the box names those that failed
// in the items' order.

#include <functional>
#include <string>
#include <vector>

#include "convert/MainView.h"
#include "convert/RunOutcome.h"
#include "ffmpeg/FFmpegScheduler.h"
#include "platform/dialogs.h"

namespace velmora {

class BatchConversion {
public:
    // Converts a local input into an MP4 on a lane (Converter::ConvertFile's rules); `done`
    // later, on the owner's thread.
    using ConvertOn = std::function<void(FFmpegLane& lane, const std::string& input,
                                         const std::string& output, RunDone done)>;
    // What the batch is given by the converter: the view and the boxes, the way to convert one
    // item, and the end of the action.
    struct Needs {
        MainView& view;
        Dialogs& dialogs;
        Post post;
        ConvertOn convert;
        std::function<void()> endAction;
    };

    explicit BatchConversion(Needs needs);

    // Checks the root, the output folder and ffmpeg, then starts the first items and returns;
    // the action ends through endAction, once, however it ends.
    void Begin();
    // Asks the running items to end; none starts after.
    void Stop() { items_.Stop(); }
    // How many items run side by side from the next batch on (at least one).
    void SetParallelItems(int items) { parallel_ = items; }

    // For the runs of an item on `lane`: its progress on the bar (the figures of the item that
    // started last), whether its figures are shown, and its label with its folder ("2/3: name").
    void ShowItem(FFmpegLane& lane, double fraction, const std::string& figures);
    bool Shown(const FFmpegLane& lane) const { return lane.order == items_.Newest(); }
    std::string ItemText(const FFmpegLane& lane) const;

private:
    // Reads the root, the output folder and the items; false after saying why the batch cannot
    // run.
    bool Settle();
    FFmpegScheduler::Job NextItem();
    void StartItem(FFmpegLane& lane, const std::string& local, FFmpegScheduler::Finish finish);
    void Finished(const PlanEnd& end);
    // The box's lines on the failed items, in the items' order; a long list ends "and N more".
    std::string FailedItemsText(const std::vector<JobFailure>& failures) const;
    std::string Label(int order) const;

    Needs needs_;
    int parallel_ = 1;
    FFmpegScheduler items_;
    // The batch under way.
    std::string outDir_;
    std::vector<std::string> folders_;  // the root's entries, in the order listed
    std::size_t next_ = 0;              // the first entry not looked at
    int total_ = 0;
    std::vector<std::string> names_;   // of the items started, by order from 1
    std::vector<std::string> causes_;  // what says why each failed (may be empty)
};

}  // namespace velmora
