#include "Converter.h"

#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "BusyScope.h"
#include "Completeness.h"
#include "Text.h"
#include "files.h"
#include "paths.h"
#include "process.h"

namespace fs = std::filesystem;

namespace velmora {
namespace {

// printf-style formatting of the fixed texts.
template <typename... Args>
std::string Format(const char* pattern, Args... args) {
    int size = std::snprintf(nullptr, 0, pattern, args...);
    std::string text(static_cast<size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), pattern, args...);
    text.pop_back();
    return text;
}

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
std::vector<fs::directory_entry> ScanEntries(const std::string& root) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().front() != '.') entries.push_back(*it);
    }
    return entries;
}

// The folder that holds the mirror of a download: that of its TS file.
std::string MirrorParent(const std::string& ts) { return fs::path(ts).parent_path().string(); }

// A failure box's text, followed by what a playlist run left out and, when ffmpeg still wrote
// the MP4 `output`, that file named as incomplete.
std::string FailureText(std::string text, const RunOutcome& outcome,
                        const std::string& output = {}) {
    if (!outcome.missing.empty()) text += "\r\n" + outcome.missing;
    if (outcome.incompleteOutput && !output.empty()) text += "\r\nIncomplete MP4 kept: " + output;
    return text;
}

constexpr const char* kNoFFmpegStatus = "ffmpeg not found";
constexpr const char* kStoppedStatus = "Stopped";
// Of a remote conversion's bar, the download fills the first half: its transfers the first
// four fifths of that, the fetch template on the local playlist the rest.
constexpr double kDownloadShare = 50;
constexpr double kTransferShare = 0.8;

static_assert(kStopped == platform::kStopped);
constexpr const char* kNoFFmpegBox = "ffmpeg not found. Please install ffmpeg and add it to PATH";

}  // namespace

std::string DownloadText(const playlist::MirrorProgress& progress) {
    return Format("%d/%d segments - %.1f MB - %.1f MB/s", progress.segmentsDone,
                  progress.segmentsTotal, static_cast<double>(progress.bytes) / 1e6,
                  progress.bytesPerSecond / 1e6);
}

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
    if (!busy_)
        view_.SetStatus(remote ? "URL detected: download stream then convert to MP4" : "Ready");
    UpdateButtons();
}

bool Converter::Refused() {
    if (busy_) view_.SetStatus(kBusyStatus);
    return busy_;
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

void Converter::RunAction(void (Converter::*action)()) {
    if (Refused()) return;
    BusyScope busy(busy_);
    stop_ = false;
    view_.SetRunning(true);
    try {
        (this->*action)();
    } catch (const std::exception& e) {
        view_.SetStatus(e.what());
        Box(MsgKind::Error, e.what());
    }
    view_.SetProgressText({});
    view_.SetRunning(false);
}

void Converter::ShowStep(double fraction, const std::string& figures) {
    view_.SetProgressPosition(step_.from +
                              std::clamp(fraction, 0.0, 1.0) * (step_.to - step_.from));
    view_.SetProgressText(step_.label + figures);
}

RunOutcome Converter::Run(const Command& command, const std::string& workDir, bool playlistRun) {
    playlist::SegmentFailureScanner scanner;
    ProgressReader progress;
    platform::ProcessRequest request;
    request.args = WithProgress(command);
    request.workDir = workDir;
    request.onOutput = [&](std::string_view piece) {
        // What a stopped ffmpeg still says (its "progress=end") is not shown.
        if (stop_) return;
        progress.FeedOutput(piece);
        ProgressFigures figures = progress.Figures();
        ShowStep(std::max(figures.fraction, 0.0), ProgressText(figures));
    };
    request.onErrorOutput = [&](std::string_view piece) {
        progress.FeedErrors(piece);
        if (playlistRun) scanner.Feed(piece);
    };
    request.stop = &stop_;
    view_.SetProgressBusy();
    RunOutcome outcome;
    outcome.code = platform::RunChild(request);
    if (outcome.code == kStopped) return outcome;
    if (auto failure = scanner.Finish()) {
        outcome.missing = failure->message;
        outcome.incompleteOutput = outcome.code == 0;
        if (outcome.code == 0) outcome.code = kIncomplete;
    }
    return outcome;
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
        return;
    }
    if (FindFFmpeg().empty()) {
        view_.SetStatus(kNoFFmpegStatus);
        Box(MsgKind::Error, kNoFFmpegBox);
        return;
    }
    bool remote = IsRemoteInput(input);
    std::string folder = Trim(view_.OutputText());
    if (!SettleOutputFolder(folder)) return;
    std::string outPath = JoinPath(folder, OutputNameFor(input));
    view_.SetProgressMax(100);
    view_.SetProgressPosition(0);

    if (remote) {
        std::string tsPath = JoinPath(folder, "output.ts");
        view_.SetStatus("Downloading stream...");
        view_.ProcessMessages();
        step_ = {0, kDownloadShare, "Download: "};
        RunOutcome fetched = DownloadStream(input, tsPath);
        if (fetched.code == kStopped) {
            view_.SetStatus(kStoppedStatus);
            return;
        }
        if (fetched.code != 0) {
            view_.SetStatus(Format("Download failed (exit=%d). Partial TS kept", fetched.code));
            Box(MsgKind::Error,
                FailureText(Format("Download failed (exit=%d).\r\nPartial TS kept (may be "
                                   "playable): %s\r\nFix the network and click Convert again to "
                                   "retry.",
                                   fetched.code, tsPath.c_str()),
                            fetched));
            return;
        }
        step_ = {kDownloadShare, 100, ""};
        RunOutcome converted = ConvertFile(tsPath, outPath);
        if (converted.code == kStopped) {
            view_.SetStatus(kStoppedStatus);
            return;
        }
        if (converted.code != 0) {
            view_.SetStatus(Format("Conversion failed (exit=%d)", converted.code));
            Box(MsgKind::Error,
                Format("Conversion failed (exit=%d). TS kept: %s", converted.code, tsPath.c_str()));
        } else {
            std::error_code ec;
            fs::remove(tsPath, ec);
            playlist::DeleteMirror(MirrorParent(tsPath), input);
            view_.SetStatus("Conversion complete: " + outPath);
            Box(MsgKind::Information, "Conversion complete!\r\n" + outPath);
        }
        view_.SetProgressPosition(100);
        return;
    }

    view_.SetStatus("Converting...");
    view_.ProcessMessages();
    step_ = {0, 100, ""};
    RunOutcome outcome = ConvertFile(input, outPath);
    if (outcome.code == kStopped) {
        view_.SetStatus(kStoppedStatus);
        return;
    }
    view_.SetProgressPosition(100);
    if (outcome.code != 0) {
        view_.SetStatus(Format("Conversion failed (exit=%d)", outcome.code));
        Box(MsgKind::Error,
            FailureText(Format("Conversion failed (exit=%d). Please check the URL", outcome.code),
                        outcome, outPath));
    } else {
        view_.SetStatus("Conversion complete: " + outPath);
        Box(MsgKind::Information, "Conversion complete!\r\n" + outPath);
    }
}

RunOutcome Converter::ConvertFile(const std::string& inFile, const std::string& outFile) {
    std::string ffmpeg = FindFFmpeg();
    if (ffmpeg.empty()) {
        view_.SetStatus(kNoFFmpegStatus);
        return {-2};
    }
    bool remote = IsRemoteInput(inFile);
    bool playlistInput = IsPlaylistInput(inFile);
    std::string input = remote ? inFile : AbsolutePath(inFile);
    std::string output = AbsolutePath(outFile);
    std::string workDir = remote ? std::string() : FolderOf(input);
    auto encode = playlistInput ? CmdEncodePlaylist : CmdEncodeFile;
    auto run = [&](const Command& command) {
        // A stop that came before the run leaves the file as it was.
        if (stop_) return RunOutcome{kStopped};
        RunOutcome outcome = Run(command, workDir, playlistInput);
        if (outcome.code == kStopped) {
            std::error_code ec;
            fs::remove(output, ec);
        }
        return outcome;
    };
    if (playlistInput && !remote) {
        if (auto missing = playlist::FirstMissingFile(input))
            return {kIncomplete, "Missing file: " + *missing};
    }

    Command first = !view_.FastMode() ? encode(ffmpeg, input, output)
                    : playlistInput   ? CmdRemuxPlaylist(ffmpeg, input, output)
                                      : CmdRemuxFile(ffmpeg, input, output);
    RunOutcome outcome = run(first);
    // Fast mode is read again: the user may have changed it while the copy ran. A copy that
    // left a segment out is not re-encoded: the re-encode would leave it out too.
    if (outcome.code != 0 && outcome.code != kStopped && outcome.missing.empty() &&
        view_.FastMode()) {
        view_.SetStatus("Fast mode failed, switching to re-encode...");
        view_.ProcessMessages();
        outcome = run(encode(ffmpeg, input, output));
    }
    return outcome;
}

RunOutcome Converter::DownloadStream(const std::string& url, const std::string& saveTo) {
    std::string ffmpeg = FindFFmpeg();
    if (ffmpeg.empty()) return {-2};
    std::string ts = AbsolutePath(saveTo);
    const Step download = step_;
    const double transfersEnd = download.from + kTransferShare * (download.to - download.from);
    step_.to = transfersEnd;
    playlist::MirrorRequest request;
    request.url = url;
    request.outputDir = MirrorParent(saveTo);
    request.onProgress = [this](const playlist::MirrorProgress& progress) {
        view_.SetDownloadProgress(progress);
        if (progress.segmentsTotal > 0)
            ShowStep(static_cast<double>(progress.segmentsDone) / progress.segmentsTotal,
                     DownloadText(progress));
        view_.Pump();
    };
    request.stop = &stop_;
    playlist::MirrorResult mirror = playlist::MirrorPlaylist(request);
    step_ = download;
    if (mirror.outcome == playlist::MirrorOutcome::NotMirrorable)
        return Run(CmdFetchToTs(ffmpeg, url, ts), {}, true);
    if (mirror.outcome == playlist::MirrorOutcome::Stopped) return {kStopped};
    if (mirror.localPlaylist.empty()) return {kIncomplete, mirror.failure};
    // After a failure too: ffmpeg skips the files that are missing, and the TS holds the rest.
    step_.from = transfersEnd;
    RunOutcome outcome =
        Run(CmdFetchToTs(ffmpeg, AbsolutePath(mirror.localPlaylist), ts), {}, true);
    if (outcome.code == kStopped) return outcome;
    if (!mirror.ok()) {
        outcome.missing = mirror.failure;
        if (outcome.code == 0) outcome.code = kIncomplete;
    }
    return outcome;
}

void Converter::ConvertBatch() {
    std::string root = Trim(view_.RootText());
    if (root.empty()) {
        view_.SetStatus("Please enter root folder path");
        Box(MsgKind::Warning, "Please enter root folder path (batch scan all subfolders)");
        return;
    }
    if (!DirExists(root)) {
        view_.SetStatus("Root folder does not exist: " + root);
        Box(MsgKind::Error, "Root folder does not exist: " + root);
        return;
    }
    if (FindFFmpeg().empty()) {
        view_.SetStatus(kNoFFmpegStatus);
        Box(MsgKind::Error, kNoFFmpegBox);
        return;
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
        if (!FindLocalFile(entry.path().string()).empty()) ++total;
    }
    if (total == 0) {
        view_.SetStatus("No subfolder with local.* found");
        Box(MsgKind::Information, "No subfolder containing local.* files under root");
        return;
    }

    int current = 0;
    int succeeded = 0;
    bool stopped = false;
    for (const auto& entry : ScanEntries(root)) {
        std::string local = FindLocalFile(entry.path().string());
        if (local.empty()) continue;
        ++current;
        std::string name = entry.path().filename().string();
        view_.SetStatus(Format("Converting %d/%d: %s", current, total, name.c_str()));
        view_.SetProgressMax(total);
        view_.SetProgressPosition(current - 1);
        view_.ProcessMessages();
        step_ = {current - 1.0, static_cast<double>(current), Format("%d/%d: ", current, total)};
        int code = ConvertFile(local, JoinPath(outDir, name + ".mp4")).code;
        if (code == kStopped) {
            stopped = true;
            break;
        }
        if (code == 0) ++succeeded;
    }
    if (stopped) {
        view_.SetStatus(
            Format("Batch stopped: %d/%d succeeded, output: %s", succeeded, total, outDir.c_str()));
        return;
    }
    view_.SetProgressPosition(total);
    view_.SetStatus(
        Format("Batch done: %d/%d succeeded, output: %s", succeeded, total, outDir.c_str()));
    Box(MsgKind::Information, Format("Batch conversion complete! %d/%d succeeded\r\nOutput dir: %s",
                                     succeeded, total, outDir.c_str()));
}

}  // namespace velmora
