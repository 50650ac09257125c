#include "convert/Converter.h"

#include <QStandardPaths>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/Text.h"
#include "ffmpeg/FFmpegProgress.h"
#include "ffmpeg/PartFile.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "playlist/Completeness.h"

namespace fs = std::filesystem;

namespace velmora {
namespace {

bool DirExists(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The folder part of a path with its trailing "/"; empty for a bare file name.
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Entries directly inside `root`, in the order the file system lists them; hidden ones (names
// beginning with ".") are left out.
std::vector<std::string> ScanEntries(const std::string& root) {
    std::vector<std::string> entries;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().front() != '.') entries.push_back(it->path().string());
    }
    return entries;
}

// The lines a batch's box gives its failed items, "and N more" included.
constexpr std::size_t kFailedListed = 10;

}  // namespace

bool IsRemoteInput(const std::string& input) {
    std::string lower = AsciiLower(input);
    return StartsWith(lower, "http://") || StartsWith(lower, "https://");
}

bool IsPlaylistInput(const std::string& input) {
    if (IsRemoteInput(input)) return true;
    std::string ext = AsciiLower(fs::path(input).extension().string());
    return ext == ".m3u8" || ext == ".m3u";
}

std::string OutputNameFor(const std::string& input) {
    if (IsRemoteInput(input)) return "output.mp4";
    std::string name = input.substr(input.rfind('/') + 1);
    // The extension starts at the last dot, even when the name is only an extension.
    size_t dot = name.rfind('.');
    std::string result = (dot == std::string::npos ? name : name.substr(0, dot)) + ".mp4";
    return result == ".mp4" ? "output.mp4" : result;
}

std::string DocumentsDir() {
    std::string docs =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    if (!docs.empty()) return docs;
    std::string home = platform::GetEnv("HOME");
    return home.empty() ? platform::ProgramDir() : home;
}

std::string FindLocalFile(const std::string& dir) {
    std::string folder = JoinPath(dir, "");
    if (platform::IsRegularFile(folder + "local.m3u8")) return folder + "local.m3u8";
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!platform::MatchesPattern("local.*", it->path().filename().string())) continue;
        // Only the first match is looked at.
        if (it->is_directory(ec)) return {};
        return folder + it->path().filename().string();
    }
    return {};
}

ButtonStates ComputeButtons(const std::string& input, const std::string& root, bool ffmpegFound) {
    bool inputUsable = IsRemoteInput(input) || (!input.empty() && platform::IsRegularFile(input));
    bool rootUsable = !root.empty() && DirExists(root);
    return {ffmpegFound && inputUsable, ffmpegFound && rootUsable};
}

void Converter::UpdateButtons() {
    bool found = !FindFFmpeg().empty();
    ButtonStates states = ComputeButtons(Trim(view_.InputText()), Trim(view_.RootText()), found);
    view_.SetButtonsEnabled(states.convert, states.batch);
    if (!found) view_.SetStatus("ffmpeg not found - Convert/Batch are disabled");
}

void Converter::EdtInputChange() {
    bool remote = IsRemoteInput(Trim(view_.InputText()));
    view_.SetConvertCaption(remote ? "Download / Convert" : "Convert");
    // The status line belongs to a running action.
    if (!action_.Running())
        view_.SetStatus(remote ? "URL detected: download stream then convert to MP4" : "Ready");
    UpdateButtons();
}

Converter::Converter(MainView& view, Dialogs& dialogs, Post post)
    : view_(view),
      dialogs_(dialogs),
      post_(post),
      action_(
          [this](const std::string& error) {
              view_.SetStatus(error);
              Box(MsgKind::Error, error);
          },
          [this] {
              view_.SetProgressText({});
              view_.SetRunning(false);
          }),
      ffmpeg_(post),
      lanes_(post),
      remote_(view, post, action_, [this](const LocalConversion& conversion, Done done) {
          ConvertLocal(conversion, std::move(done));
      }) {
    // Stream copies are bound by the disk and one core each, re-encodes by the cores: one item
    // a core keeps both busy (docs/performance.md).
    SetParallelItems(CoreLanes(4));
}

void Converter::SetParallelItems(int items) {
    if (action_.Running()) return;  // the running batch's lanes stay
    lanes_.Resize(items);
}

Converter::~Converter() {
    action_.Stop();
    ffmpeg_.Stop();
}

void Converter::Stop() {
    if (!action_.Running()) return;
    remote_.Stop();
    action_.Stop();
    ffmpeg_.Stop();
    lanes_.Stop();
}

bool Converter::Refused() {
    if (action_.Running()) view_.SetStatus(kBusyStatus);
    return action_.Running();
}

void Converter::BtnBrowseClick() {
    if (Refused()) return;
    auto file = dialogs_.PickOpenFile(
        {"Select M3U8 file", "M3U8 files (*.m3u8);;TS files (*.ts);;All files (*)"});
    if (!file) return;
    view_.SetInputText(*file);
    UpdateButtons();
}

void Converter::BtnOutputClick() {
    if (Refused()) return;
    if (auto folder = dialogs_.PickFolder("Select output directory")) view_.SetOutputText(*folder);
}

void Converter::BtnRootClick() {
    if (Refused()) return;
    auto folder = dialogs_.PickFolder("Select batch root folder");
    if (!folder) return;
    view_.SetRootText(*folder);
    UpdateButtons();
}

void Converter::Box(MsgKind kind, const std::string& text) {
    dialogs_.ShowMessage({kind, text, kOk});
}

void Converter::BtnConvertClick() { RunAction(&Converter::ConvertSingle); }

void Converter::BtnBatchClick() { RunAction(&Converter::ConvertBatch); }

void Converter::BtnTracksClick() { RunAction(&Converter::ReadTracks); }

void Converter::ReadTracks() {
    const std::string input = Trim(view_.InputText());
    if (!IsRemoteInput(input)) {
        view_.SetStatus("Tracks are chosen from the http(s) address of a master playlist");
        return EndAction();
    }
    remote_.ReadTracks(input, [this](const ConversionEnd& end) { ShowEnd(end); });
}

void Converter::RunAction(void (Converter::*action)()) {
    if (Refused()) return;
    action_.Begin([this, action] {
        view_.SetRunning(true);
        (this->*action)();
    });
}

void Converter::EndAction() { action_.End(); }

Converter::Done Converter::Guarded(Done then) { return action_.Guard(std::move(then)); }

void Converter::Finish(const Done& done, RunOutcome outcome) {
    post_([done, outcome] { done(outcome); });
}

void Converter::ShowStep(double fraction, const std::string& figures) {
    ::velmora::ShowStep(view_, step_, fraction, figures);
}

void Converter::ShowItem(Lane& lane, double fraction, const std::string& figures) {
    lane.fraction = std::clamp(fraction, 0.0, 1.0);
    view_.SetProgressPosition(lanes_.Position(batch_.ended));
    if (&lane == batch_.newest) view_.SetProgressText(lane.label + figures);
}

void Converter::Run(FFmpegRequest request, Done done, Lane* lane) {
    request.progress = true;
    // Items side by side: the others' figures keep the bar moving.
    if (!lane || lane == batch_.newest) view_.SetProgressBusy();
    auto onProgress = [this, lane](const ProgressFigures& figures) {
        double fraction = std::max(figures.fraction, 0.0);
        if (lane) return ShowItem(*lane, fraction, ProgressText(figures));
        ShowStep(fraction, ProgressText(figures));
    };
    FFmpegRunner& ffmpeg = lane ? lane->ffmpeg : ffmpeg_;
    ffmpeg.RunProcess(std::move(request), onProgress,
                      [done](const FFmpegEnd& end) { done(OutcomeOf(end)); });
}

bool Converter::SettleOutputFolder(std::string& folder) {
    if (folder.empty()) {
        std::string docs = DocumentsDir();
        MsgButton answer = dialogs_.ShowMessage(
            {MsgKind::Confirmation,
             "The output folder is empty.\r\n\r\nYes    - use your Documents folder:\r\n         " +
                 docs + "\r\nNo     - choose another folder\r\nCancel - stop",
             kYes | kNo | kCancel});
        if (answer == kYes) {
            folder = docs;
        } else if (answer == kNo) {
            auto chosen = dialogs_.PickFolder("Select output directory (download + MP4)");
            if (chosen) folder = *chosen;
        }
        if (folder.empty()) {
            view_.SetStatus("Please select output directory");
            return false;
        }
        view_.SetOutputText(folder);
    }
    if (!DirExists(folder)) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            view_.SetStatus("Cannot create output directory");
            Box(MsgKind::Error, "Cannot create output directory:\r\n" + folder);
            return false;
        }
        if (!DirExists(folder)) {
            view_.SetStatus("Output directory does not exist");
            Box(MsgKind::Error, "Output directory does not exist:\r\n" + folder);
            return false;
        }
    }
    return true;
}

void Converter::ConvertSingle() {
    std::string input = Trim(view_.InputText());
    if (input.empty()) {
        view_.SetStatus("Please enter M3U8 URL");
        Box(MsgKind::Warning, "Please enter M3U8 URL (local file or http link)");
        return EndAction();
    }
    if (FindFFmpeg().empty()) {
        view_.SetStatus(kNoFFmpegStatus);
        Box(MsgKind::Error, kNoFFmpegBox);
        return EndAction();
    }
    std::string folder = Trim(view_.OutputText());
    if (!SettleOutputFolder(folder)) return EndAction();
    std::string outPath = JoinPath(folder, OutputNameFor(input));
    view_.SetProgressMax(100);
    view_.SetProgressPosition(0);
    if (IsRemoteInput(input)) {
        return remote_.Convert(input, folder, outPath,
                               [this](const ConversionEnd& end) { ShowEnd(end); });
    }
    view_.SetStatus("Converting...");
    step_ = {0, 100, ""};
    ConvertFile(input, outPath, Guarded([this, outPath](const RunOutcome& outcome) {
                    FinishConversion(outPath, outcome);
                }));
}

void Converter::ConvertLocal(const LocalConversion& conversion, Done done) {
    step_ = conversion.bar;
    ConvertFile(conversion.inFile, conversion.outFile, std::move(done), conversion.audio,
                conversion.subtitles);
}

// A local conversion fills the bar before its box, a remote one once its box is closed.
void Converter::FinishConversion(const std::string& outPath, const RunOutcome& outcome) {
    if (outcome.code == kStopped) return ShowEnd({kStoppedStatus});
    view_.SetProgressPosition(100);
    if (outcome.code != 0) {
        return ShowEnd({ConversionFailedStatus(outcome.code),
                        BoxText{MsgKind::Error, ConversionFailedBox(outPath, outcome)}});
    }
    ShowEnd({"Conversion complete: " + outPath, ConversionDoneBox(outPath, outcome, "")});
}

void Converter::ShowEnd(const ConversionEnd& end) {
    if (!end.status.empty()) view_.SetStatus(end.status);
    if (end.box) Box(end.box->kind, end.box->text);
    if (end.barFull) view_.SetProgressPosition(100);
    EndAction();
}

void Converter::DownloadStream(const std::string& url, const std::string& saveTo, Done done) {
    remote_.DownloadStream(url, saveTo, std::move(done));
}

void Converter::ConvertFile(const std::string& inFile, const std::string& outFile, Done done,
                            const std::vector<AudioTag>& audio,
                            const std::vector<SubtitleTag>& subtitles) {
    ConvertFileOn(nullptr, inFile, outFile, std::move(done), audio, subtitles);
}

void Converter::ConvertFileOn(Lane* lane, const std::string& inFile, const std::string& outFile,
                              Done done, const std::vector<AudioTag>& audio,
                              const std::vector<SubtitleTag>& subtitles) {
    std::string ffmpeg = FindFFmpeg();
    if (ffmpeg.empty()) {
        view_.SetStatus(kNoFFmpegStatus);
        return Finish(done, {kNoFFmpeg});
    }
    bool remote = IsRemoteInput(inFile);
    bool playlistInput = IsPlaylistInput(inFile);
    std::string input = remote ? inFile : AbsolutePath(inFile);
    std::string output = AbsolutePath(outFile);
    std::string workDir = remote ? std::string() : FolderOf(input);
    // ffmpeg writes under the temporary name; the MP4 takes its own once checked.
    const std::string part = FreshPartPath(output);
    done = Placed(output, std::move(done));
    if (playlistInput && !remote) {
        if (auto missing = playlist::FirstMissingFile(input))
            return Finish(done, {kIncomplete, "Missing file: " + *missing});
        if (auto length = playlist::LocalPlaylistLength(input))
            done = CheckedLength(part, *length, std::move(done));
    }
    auto run = [this, lane, workDir, playlistInput](const Command& command, Done then) {
        // A stop that came before the run leaves the file as it was.
        if (action_.Stopping()) return Finish(then, {kStopped});
        FFmpegRequest conversion{command, workDir};
        conversion.scanSegments = playlistInput;
        // Its MP4 goes when it is stopped: nothing to wait for.
        conversion.stopAtOnce = true;
        Run(conversion, then, lane);
    };
    auto encode = playlistInput ? CmdEncodePlaylist : CmdEncodeFile;
    Command first = !view_.FastMode() ? encode(ffmpeg, input, part)
                    : playlistInput   ? CmdRemuxPlaylist(ffmpeg, input, part)
                                      : CmdRemuxFile(ffmpeg, input, part);
    first = WithTracks(first, audio, subtitles);
    Command second = WithTracks(encode(ffmpeg, input, part), audio, subtitles);
    run(first, [this, lane, run, second, done](const RunOutcome& outcome) {
        // Fast mode is read again: the user may have changed it while the copy ran. A copy that
        // left a segment out is not re-encoded: the re-encode would leave it out too.
        if (outcome.code == 0 || outcome.code == kStopped || !outcome.missing.empty() ||
            CauseOf(outcome) != FailureCause::Other || !view_.FastMode())
            return done(outcome);
        std::string status = "Fast mode failed, switching to re-encode...";
        // Of items side by side, the one it is of.
        if (lane) status += " (" + lane->label + ItemName(lane->order) + ")";
        view_.SetStatus(status);
        run(second, done);
    });
}

void Converter::ConvertBatch() {
    std::string root = Trim(view_.RootText());
    if (root.empty()) {
        view_.SetStatus("Please enter root folder path");
        Box(MsgKind::Warning, "Please enter root folder path (batch scan all subfolders)");
        return EndAction();
    }
    if (!DirExists(root)) {
        view_.SetStatus("Root folder does not exist: " + root);
        Box(MsgKind::Error, "Root folder does not exist: " + root);
        return EndAction();
    }
    if (FindFFmpeg().empty()) {
        view_.SetStatus(kNoFFmpegStatus);
        Box(MsgKind::Error, kNoFFmpegBox);
        return EndAction();
    }
    std::string outDir = Trim(view_.OutputText());
    if (outDir.empty()) outDir = root;
    if (!DirExists(outDir)) {
        // A failure shows up as failed items.
        std::error_code ec;
        fs::create_directories(outDir, ec);
    }

    int total = 0;
    for (const auto& entry : ScanEntries(root)) {
        if (!FindLocalFile(entry).empty()) ++total;
    }
    if (total == 0) {
        view_.SetStatus("No subfolder with local.* found");
        Box(MsgKind::Information, "No subfolder containing local.* files under root");
        return EndAction();
    }
    batch_ = {outDir, ScanEntries(root), 0, total};
    view_.SetProgressMax(total);
    StartItems();
}

void Converter::StartItems() {
    for (auto& lane : lanes_) {
        if (lane->busy || batch_.stopped) continue;
        std::string local;
        while (local.empty() && batch_.next < batch_.folders.size())
            local = FindLocalFile(batch_.folders[batch_.next++]);
        if (local.empty()) break;
        StartItem(*lane, local);
    }
    if (!lanes_.Busy()) FinishBatch();
}

void Converter::StartItem(Lane& lane, const std::string& local) {
    const int current = ++batch_.current;
    std::string name = fs::path(batch_.folders[batch_.next - 1]).filename().string();
    batch_.names.push_back(name);
    view_.SetStatus(Format("Converting %d/%d: %s", current, batch_.total, name.c_str()));
    lane.busy = true;
    lane.fraction = 0;
    lane.label = Format("%d/%d: ", current, batch_.total);
    lane.order = current;
    batch_.newest = &lane;
    ConvertFileOn(&lane, local, JoinPath(batch_.outDir, name + ".mp4"),
                  Guarded([this, &lane, current](const RunOutcome& outcome) {
                      lane.busy = false;
                      ++batch_.ended;
                      if (outcome.code == 0) ++batch_.succeeded;
                      if (outcome.code == kStopped) batch_.stopped = true;
                      if (outcome.code != 0 && outcome.code != kStopped)
                          batch_.failed.push_back({current, outcome.code, CauseLine(outcome)});
                      StartItems();
                  }),
                  {}, {});
}

void Converter::FinishBatch() {
    const char* outDir = batch_.outDir.c_str();
    if (batch_.stopped) {
        view_.SetStatus(Format("Batch stopped: %d/%d succeeded, output: %s", batch_.succeeded,
                               batch_.total, outDir));
        return EndAction();
    }
    view_.SetProgressPosition(batch_.total);
    view_.SetStatus(
        Format("Batch done: %d/%d succeeded, output: %s", batch_.succeeded, batch_.total, outDir));
    Box(MsgKind::Information, Format("Batch conversion complete! %d/%d succeeded\r\nOutput dir: %s",
                                     batch_.succeeded, batch_.total, outDir) +
                                  FailedItemsText());
    EndAction();
}

std::string Converter::FailedItemsText() const {
    std::vector<FailedItem> failed = batch_.failed;
    if (failed.empty()) return {};
    // As if the items had run one after another.
    std::sort(failed.begin(), failed.end(),
              [](const FailedItem& a, const FailedItem& b) { return a.number < b.number; });
    std::string text = "\r\nFailed:";
    const std::size_t shown = failed.size() > kFailedListed ? kFailedListed - 1 : failed.size();
    for (std::size_t i = 0; i < shown; ++i) {
        const FailedItem& item = failed[i];
        text += "\r\n" + ItemName(item.number) + Format(" (exit=%d)", item.code);
        if (!item.cause.empty()) text += ": " + item.cause;
    }
    if (shown < failed.size()) text += Format("\r\nand %zu more", failed.size() - shown);
    return text;
}

const std::string& Converter::ItemName(int number) const {
    return batch_.names[static_cast<std::size_t>(number - 1)];
}

}  // namespace velmora
