/*
 * Cuts a video by playing the user of the clip editor: it loads the file, moves the slider and
 * clicks Start and End for each stretch to delete, then clicks Export. The view holds the slider's
 * position and the output name for the editor to read. Loading and exporting are each followed by
 * a run of the loop until the editor is no longer busy, and the ranges are checked in between,
 * when the duration is known.
 */
#include "console/ConsoleCut.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "clip/logic/ClipEditor.h"
#include "console/ConsoleExit.h"

namespace velmora::console {
namespace {

namespace fs = std::filesystem;

// The clip window's marks, figures and boxes as the console has them.
class ConsoleClipView : public ClipView {
public:
    ConsoleClipView(const ConsoleJob& job, ConsoleOutput& out) : job_(job), out_(out) {}

    void SetControlsEnabled(bool) override {}
    void SetStatus(const std::string& text) override { out_.Status(text); }
    void SetVideoSizeText(const std::string&) override {}
    void SetTimeText(const std::string&) override {}
    int TrackPosition() const override { return position; }
    void ResetTrack(int) override { position = 0; }
    std::string OutputText() const override { return output_; }
    void SetOutputText(const std::string& text) override { output_ = text; }
    // --reencode is the crop path with the whole picture kept.
    std::string CropText() const override {
        // A crop from the command line wins; with neither a crop nor --reencode the text is empty.
        return job_.crop.empty() && job_.reencode ? kWholeFrame : job_.crop;
    }
    void ShowImage(const Image&) override {}
    void AddSegmentRow(const std::string&, const std::string&) override {}
    void RemoveSegmentRow(int) override {}
    void ClearSegmentRows() override {}
    int SelectedSegmentRow() const override { return -1; }
    void StopPreview() override {}
    void ShowProgress(double, const std::string& text) override { out_.Progress(text); }
    void SetExporting(bool) override {}
    void ActionEnded() override {}

    int position = 0;  // the slider, where a mark is set

private:
    // An ffmpeg crop, width:height:x:y, of the input's full width and height at offset 0,0.
    static constexpr const char* kWholeFrame = "iw:ih:0:0";

    const ConsoleJob& job_;
    ConsoleOutput& out_;
    std::string output_;
};

// Marks `deleted` as a user would: the slider to each start, Start, to its end, End.
void Mark(ClipEditor& editor, ConsoleClipView& view, const std::vector<TimeRange>& deleted) {
    // The editor sees the slider through TrackPosition, so the position has to be set before the
    // click it belongs to.
    for (const TimeRange& range : deleted) {
        view.position = range.from;
        editor.BtnStartClick();
        view.position = range.to;
        editor.BtnEndClick();
    }
}

// The output -o names: a folder takes the editor's own name for an edited file.
std::string OutputOf(const ConsoleJob& job, const std::string& suggested) {
    std::error_code ec;
    if (job.output.empty()) return suggested;
    if (job.output.back() == '/' || fs::is_directory(job.output, ec))
        return EditedOutput(job.output, job.input);
    return job.output;
}

}  // namespace

// Walks the sorted ranges and collects the gaps between them. Keeping 15-30 and 10-20 of 60 s
// deletes 0-10 and 30-60; an empty `keep` deletes the whole video.
std::vector<TimeRange> DeletedBetween(std::vector<TimeRange> keep, int duration) {
    std::sort(keep.begin(), keep.end(),
              [](const TimeRange& a, const TimeRange& b) { return a.from < b.from; });
    std::vector<TimeRange> deleted;
    int cursor = 0;
    for (const TimeRange& range : keep) {
        if (cursor < range.from) deleted.push_back({cursor, range.from});
        // A range inside an earlier one must not move the cursor back: after 0-50, the range 10-20
        // leaves it at 50.
        cursor = std::max(cursor, range.to);
    }
    if (cursor < duration) deleted.push_back({cursor, duration});
    return deleted;
}

int RunCut(const CommandLine& command, ConsoleLoop& loop, ConsoleOutput& out) {
    const ConsoleJob& job = command.job;
    JobEnd end;
    ConsoleClipView view(job, out);
    ClipEditor editor(view, out, loop.Poster());
    editor.PrepareWorkDir();
    bool loaded = false;
    editor.LoadFile(job.input, [&loaded] { loaded = true; });
    auto stop = [&](int signals) { end.Interrupt(signals, [&editor] { editor.Stop(); }); };
    loop.Run([&editor] { return !editor.Busy(); }, stop);
    // The editor may stop being busy without having called back, which means the load failed,
    // unless Ctrl+C ended it.
    if (!loaded || end.Interrupted()) return end.Interrupted() ? kExitStopped : kExitFailed;

    // Done before the first mark, so a range past the end leaves nothing half exported.
    for (const TimeRange& range : job.ranges) {
        if (range.to <= editor.Duration()) continue;
        std::cerr << "velmora: " << range.to << " s is past the end of " << job.input << " ("
                  << editor.Duration() << " s)\n";
        return kExitUsage;
    }
    Mark(editor, view, job.keep ? DeletedBetween(job.ranges, editor.Duration()) : job.ranges);
    // Until here only the editor has set this text, so it serves as the suggestion for a job
    // without -o.
    view.SetOutputText(OutputOf(job, view.OutputText()));
    editor.SetExportShape(job.separate   ? ExportShape::Separate
                          : job.chapters ? ExportShape::Chapters
                                         : ExportShape::Joined);
    editor.BtnExportClick();
    loop.Run([&editor] { return !editor.Busy(); }, stop);
    for (const std::string& file : editor.ExportedFiles()) {
        out.Written(fs::absolute(file).string());
        end.Ended(JobEnd::Made);
    }
    // Files already written stay printed and counted, but one error or warning box since the start
    // makes the job failed, as ExitCode ranks a failure above what was made.
    if (out.Shown(MsgKind::Error) || out.Shown(MsgKind::Warning)) end.Ended(JobEnd::Failed);
    return end.ExitCode();
}

}  // namespace velmora::console
