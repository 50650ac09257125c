/*
 * Drives the window's Converter with no window: a view answers its questions from the command line
 * and passes its status, progress and finished outputs on to the console. RunConversion clicks the
 * button that fits the job, then runs the loop until the view says that nothing is running. How
 * each output ended goes into a JobEnd, from which the exit status is worked out.
 */
#include "console/ConsoleConvert.h"

#include <filesystem>

#include "console/ConsoleExit.h"
#include "convert/Converter.h"

namespace velmora::console {
namespace {

namespace fs = std::filesystem;

// Where -o puts a single conversion's MP4: an existing folder, or a name ending in "/", takes
// the window's own name; anything else is the MP4's path. Without -o, the current folder.
struct OutputPlace {
    std::string folder;
    std::string name;  // empty for the window's own
};

// `out/` gives the folder "out/" and no name; `out/a.mp4` gives the absolute path of `out` and the
// name "a.mp4", unless a folder of that name exists. With the error_code overloads a path that
// does not exist counts as "not a folder" instead of throwing.
OutputPlace PlaceOf(const std::string& output) {
    std::error_code ec;
    if (output.empty()) return {fs::current_path(ec).string(), {}};
    if (output.back() == '/' || fs::is_directory(output, ec)) return {output, {}};
    const fs::path path = fs::absolute(output, ec);
    return {path.parent_path().string(), path.filename().string()};
}

// The main window's boxes and figures as the console shows them.
class ConsoleMainView : public MainView {
public:
    ConsoleMainView(const CommandLine& command, ConsoleOutput& out, JobEnd& end)
        : command_(command), out_(out), end_(end) {
        const ConsoleJob& job = command.job;
        // A batch leaves name_ empty, so OutputName falls back to the base class's name for each
        // of its files.
        if (job.kind == ConsoleJob::Kind::Batch) {
            root_ = job.input;
            folder_ = job.output;  // empty: the root, as in the window
        } else {
            input_ = job.input;
            const OutputPlace place = PlaceOf(job.output);
            folder_ = place.folder;
            name_ = place.name;
        }
    }

    std::string InputText() const override { return input_; }
    void SetInputText(const std::string& text) override { input_ = text; }
    std::string OutputText() const override { return folder_; }
    void SetOutputText(const std::string& folder) override { folder_ = folder; }
    std::string RootText() const override { return root_; }
    void SetRootText(const std::string& text) override { root_ = text; }
    bool FastMode() const override { return !command_.job.reencode; }
    void SetStatus(const std::string& text) override { out_.Status(text); }
    void SetConvertCaption(const std::string&) override {}
    void SetButtonsEnabled(bool, bool) override {}
    void SetProgressMax(int) override {}
    void SetProgressPosition(double) override {}
    void SetProgressBusy() override {}
    void SetProgressText(const std::string& text) override { out_.Progress(text); }
    // The loop in RunConversion ends once this has been set back to false.
    void SetRunning(bool running) override { running_ = running; }
    RequestOptions Requests() const override { return command_.requests; }
    AddressTracks Tracks() const override { return {input_, command_.tracks}; }
    std::string OutputName(const std::string& input) const override {
        return name_.empty() ? MainView::OutputName(input) : name_;
    }
    void OutputEnded(const std::string& path, const RunOutcome& outcome) override {
        // An incomplete run counts as kept only when it also has its incompleteOutput; otherwise
        // it falls through to Failed. The path of a kept file is printed like that of a whole one,
        // so a script has to look at the exit status to tell them apart.
        const bool kept = outcome.code == kIncomplete && outcome.incompleteOutput;
        if (outcome.code == 0 || kept) out_.Written(fs::absolute(path).string());
        end_.Ended(outcome.code == 0          ? JobEnd::Made
                   : kept                     ? JobEnd::Incomplete
                   : outcome.code == kStopped ? JobEnd::Stopped
                                              : JobEnd::Failed);
    }

    bool Running() const { return running_; }

private:
    const CommandLine& command_;
    ConsoleOutput& out_;
    JobEnd& end_;
    std::string input_, folder_, name_, root_;
    bool running_ = false;
};

}  // namespace

int RunConversion(const CommandLine& command, ConsoleLoop& loop, ConsoleOutput& out) {
    JobEnd end;
    ConsoleMainView view(command, out, end);
    // Locals are destroyed in reverse order, so the converter goes before the view and the JobEnd
    // it reports to.
    Converter converter(view, out, loop.Poster());
    const ConsoleJob& job = command.job;
    if (job.kind == ConsoleJob::Kind::Batch) {
        converter.BtnBatchClick();
    } else {
        converter.BtnConvertClick();
        // --for: Stop once the time has passed, as a user would press it.
        if (job.forSeconds > 0) loop.After(job.forSeconds, [&converter] { converter.Stop(); });
    }
    // If the click started nothing, running_ is still false and the loop returns at once; with no
    // output recorded, ExitCode then gives failed.
    loop.Run([&view] { return !view.Running(); },
             [&](int signals) { end.Interrupt(signals, [&converter] { converter.Stop(); }); });
    return end.ExitCode();
}

}  // namespace velmora::console
