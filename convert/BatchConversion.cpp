/*
 * Turns the folders under a root into MP4s, several at a time. Settle reads the fields and counts
 * the items, then Begin hands the scheduler a plan that pulls jobs from NextItem and reports its
 * end to Finished. An item is known by its order, counted from 1: names_ and causes_ hold its
 * folder name and failure cause at order - 1, so the two lists must grow together. An item's cause
 * is stored before the scheduler hears of its end, because Finished builds the closing box from
 * those lists.
 */
#include "convert/BatchConversion.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "convert/ConvertTexts.h"
#include "convert/Converter.h"
#include "core/Text.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace velmora {
namespace {

// The lines a batch's box gives its failed items, "and N more" included.
constexpr std::size_t kFailedListed = 10;

// Entries directly inside `root`, in the order the file system lists them; hidden ones (names
// beginning with ".") are left out.
std::vector<std::string> ScanEntries(const std::string& root) {
    std::vector<std::string> entries;
    std::error_code ec;
    // The error_code overloads keep the file system from throwing. A root that cannot be read
    // gives an empty list, and an error on the way ends the scan with the entries found so far.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().front() != '.') entries.push_back(it->path().string());
    }
    return entries;
}

}  // namespace

// items_ is built from needs_.post, not from the moved-from parameter, so needs_ must stay
// declared before items_ in the class.
BatchConversion::BatchConversion(Needs needs) : needs_(std::move(needs)), items_(needs_.post) {}

void BatchConversion::Begin() {
    if (!Settle()) return needs_.endAction();
    // The bar counts in items: one unit of it is one whole conversion.
    needs_.view.SetProgressMax(total_);
    FFmpegScheduler::Plan plan;
    plan.lanes = parallel_;
    // Every item runs, whichever fails.
    plan.failureStopsLater = false;
    plan.next = [this] { return NextItem(); };
    plan.ended = [this](const PlanEnd& end) { Finished(end); };
    items_.Begin(std::move(plan));
}

bool BatchConversion::Settle() {
    MainView& view = needs_.view;
    // Returns false so that each check can say why and leave Settle in one statement.
    const auto refuse = [&](MsgKind kind, const std::string& status, const std::string& box) {
        view.SetStatus(status);
        needs_.dialogs.ShowMessage({kind, box, kOk});
        return false;
    };
    std::string root = Trim(view.RootText());
    if (root.empty())
        return refuse(MsgKind::Warning, "Please enter root folder path",
                      "Please enter root folder path (batch scan all subfolders)");
    if (!platform::IsDirectory(root))
        return refuse(MsgKind::Error, "Root folder does not exist: " + root,
                      "Root folder does not exist: " + root);
    if (FindFFmpeg().empty()) return refuse(MsgKind::Error, kNoFFmpegStatus, kNoFFmpegBox);
    outDir_ = Trim(view.OutputText());
    // Without an output folder the MP4s land in the root, beside the folders they are named after.
    if (outDir_.empty()) outDir_ = root;
    if (!platform::IsDirectory(outDir_)) {
        // A failure shows up as failed items.
        std::error_code ec;
        fs::create_directories(outDir_, ec);
    }
    folders_ = ScanEntries(root);
    next_ = 0;
    total_ = 0;
    // Orders start at 1 again with each batch, so names and causes of the last one must go.
    names_.clear();
    causes_.clear();
    for (const auto& entry : folders_) {
        // Counted ahead so that labels can say "2/7" from the first item on. Plain files among the
        // entries give no local input and drop out here.
        if (!FindLocalFile(entry).empty()) ++total_;
    }
    if (total_ == 0)
        return refuse(MsgKind::Information, "No subfolder with local.* found",
                      "No subfolder containing local.* files under root");
    return true;
}

FFmpegScheduler::Job BatchConversion::NextItem() {
    // Skips entries without a local input. next_ ends one past the entry found: if entry 0 has
    // none and entry 1 has one, next_ is 2 and the name comes from folders_[1]. An empty job says
    // that no item is left.
    std::string local;
    while (local.empty() && next_ < folders_.size()) local = FindLocalFile(folders_[next_++]);
    if (local.empty()) return {};
    // The scheduler gives the item the next order: its name's place, counted from 1.
    names_.push_back(fs::path(folders_[next_ - 1]).filename().string());
    causes_.emplace_back();
    return [this, local](FFmpegLane& lane, FFmpegScheduler::Finish finish) {
        StartItem(lane, local, std::move(finish));
    };
}

void BatchConversion::StartItem(FFmpegLane& lane, const std::string& local,
                                FFmpegScheduler::Finish finish) {
    const int order = lane.order;
    // This reference may dangle once names_ grows for a later item, so the callback below captures
    // the order and the output path instead.
    const std::string& name = names_[static_cast<std::size_t>(order - 1)];
    needs_.view.SetStatus(Format("Converting %d/%d: %s", order, total_, name.c_str()));
    // The extension is appended, not replaced: a folder "show.s01" gives "show.s01.mp4".
    const std::string outPath = JoinPath(outDir_, name + ".mp4");
    needs_.convert(lane, local, outPath,
                   [this, order, outPath, finish = std::move(finish)](const RunOutcome& outcome) {
                       needs_.view.OutputEnded(outPath, outcome);
                       if (outcome.code != 0 && outcome.code != kStopped)
                           causes_[static_cast<std::size_t>(order - 1)] = CauseLine(outcome);
                       // Comes last: it may end the plan, and Finished then reads the causes.
                       finish(outcome.code);
                   });
}

void BatchConversion::ShowItem(FFmpegLane& lane, double fraction, const std::string& figures) {
    // The lane takes the new fraction before the position over all items is read. The bar moves
    // for each lane, the text only for the newest item.
    FFmpegScheduler::Progress(lane, fraction);
    needs_.view.SetProgressPosition(items_.Position());
    if (Shown(lane)) needs_.view.SetProgressText(Label(lane.order) + figures);
}

std::string BatchConversion::ItemText(const FFmpegLane& lane) const {
    return Label(lane.order) + names_[static_cast<std::size_t>(lane.order - 1)];
}

std::string BatchConversion::Label(int order) const { return Format("%d/%d: ", order, total_); }

void BatchConversion::Finished(const PlanEnd& end) {
    MainView& view = needs_.view;
    const char* outDir = outDir_.c_str();
    // A stopped batch gets a status line and no box.
    if (end.stopped) {
        view.SetStatus(
            Format("Batch stopped: %d/%d succeeded, output: %s", end.succeeded, total_, outDir));
        return needs_.endAction();
    }
    view.SetProgressPosition(total_);
    view.SetStatus(
        Format("Batch done: %d/%d succeeded, output: %s", end.succeeded, total_, outDir));
    needs_.dialogs.ShowMessage(
        {MsgKind::Information,
         Format("Batch conversion complete! %d/%d succeeded\r\nOutput dir: %s", end.succeeded,
                total_, outDir) +
             FailedItemsText(end.failures),
         kOk});
    needs_.endAction();
}

std::string BatchConversion::FailedItemsText(const std::vector<JobFailure>& failures) const {
    if (failures.empty()) return {};
    // The scheduler gives them as if the items had run one after another.
    std::string text = "\r\nFailed:";
    // The list never takes more than ten lines: 10 failures are all named, while 11 give 9 names
    // and "and 2 more".
    const std::size_t shown = failures.size() > kFailedListed ? kFailedListed - 1 : failures.size();
    for (std::size_t i = 0; i < shown; ++i) {
        const auto index = static_cast<std::size_t>(failures[i].order - 1);
        text += "\r\n" + names_[index] + Format(" (exit=%d)", failures[i].code);
        if (!causes_[index].empty()) text += ": " + causes_[index];
    }
    if (shown < failures.size()) text += Format("\r\nand %zu more", failures.size() - shown);
    return text;
}

}  // namespace velmora
