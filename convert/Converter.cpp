/*
 * Runs the main window's actions: converting one input, converting a batch, reading tracks and
 * saving a kept recording. Each starts through action_, which allows one at a time, and must reach
 * EndAction on every path. Addresses go to remote_, folders to batch_, and both come back here for
 * the MP4 step. ConvertFileOn does that step for all of them: it checks the input, has ffmpeg
 * write to a temporary path and falls back from stream copy to re-encode. Results travel as a
 * RunOutcome through Done callbacks, which wrap one another.
 */
#include "convert/Converter.h"

#include <QStandardPaths>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "convert/BatchConversion.h"
#include "core/Text.h"
#include "ffmpeg/FFmpegProgress.h"
#include "ffmpeg/PartFile.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "playlist/Completeness.h"

namespace fs = std::filesystem;

namespace velmora {
namespace {

// The folder part of a path with its trailing "/"; empty for a bare file name.
std::string FolderOf(const std::string& path) {
    // The slash stays, so "/v/a.ts" gives "/v/" and a file in the root directory gives "/", not an
    // empty folder.
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

bool IsRemoteInput(const std::string& input) {
    std::string lower = AsciiLower(input);
    return StartsWith(lower, "http://") || StartsWith(lower, "https://");
}

bool IsPlaylistInput(const std::string& input) {
    // Any http(s) address is taken for a playlist, whatever its path ends with.
    if (IsRemoteInput(input)) return true;
    std::string ext = AsciiLower(fs::path(input).extension().string());
    return ext == ".m3u8" || ext == ".m3u";
}

std::string OutputNameFor(const std::string& input) {
    if (IsRemoteInput(input)) return "output.mp4";
    // Without a slash rfind gives npos, and npos + 1 wraps to 0: the whole input is the name.
    std::string name = input.substr(input.rfind('/') + 1);
    // The extension starts at the last dot, even when the name is only an extension.
    size_t dot = name.rfind('.');
    // "a.b.ts" gives "a.b.mp4". ".m3u8", or a path ending in "/", leaves nothing before the
    // extension and becomes "output.mp4".
    std::string result = (dot == std::string::npos ? name : name.substr(0, dot)) + ".mp4";
    return result == ".mp4" ? "output.mp4" : result;
}

std::string MainView::OutputName(const std::string& input) const { return OutputNameFor(input); }

std::string DocumentsDir() {
    std::string docs =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    // Falls back from Qt's answer to HOME, then to the program's own folder.
    if (!docs.empty()) return docs;
    std::string home = platform::GetEnv("HOME");
    return home.empty() ? platform::ProgramDir() : home;
}

std::string FindLocalFile(const std::string& dir) {
    std::string folder = JoinPath(dir, "");
    // "local.m3u8" wins over other matches. Without it the first "local.*" the file system lists
    // is taken, so which of several is used depends on the listing order; if that first match is a
    // directory, the folder counts as having no input.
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
    // An address is judged by its scheme alone, with no request made; a local input must exist as
    // a regular file.
    bool inputUsable = IsRemoteInput(input) || (!input.empty() && platform::IsRegularFile(input));
    bool rootUsable = !root.empty() && platform::IsDirectory(root);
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
    // Comes after the status above, so that the message on a missing ffmpeg replaces "Ready" and
    // is not overwritten by it.
    UpdateButtons();
}

Converter::Converter(MainView& view, Dialogs& dialogs, Post post)
    : view_(view),
      dialogs_(dialogs),
      post_(post),
      action_(
          [this](const std::string& error) {
              // An error that the action hands over is shown twice: it stays in the status line
              // after the box is closed.
              view_.SetStatus(error);
              Box(MsgKind::Error, error);
          },
          [this] {
              // Runs at the end of an action, whichever it was: the progress text goes and the
              // window leaves its running state.
              view_.SetProgressText({});
              view_.SetRunning(false);
          }),
      ffmpeg_(post),
      batch_(std::make_unique<BatchConversion>(BatchConversion::Needs{
          view, dialogs, post,
          [this](Lane& lane, const std::string& input, const std::string& output, Done done) {
              // Batch items come with a bare callback, so the guard is added here. They carry no
              // audio or subtitle tags, hence the two empty lists.
              ConvertFileOn(&lane, input, output, Guarded(std::move(done)), {}, {});
          },
          [this] { EndAction(); }})),
      remote_(view, post, action_, [this](const LocalConversion& conversion, Done done) {
          ConvertLocal(conversion, std::move(done));
      }) {
    // Stream copies are bound by the disk and one core each, re-encodes by the cores: one item
    // a core keeps both busy (docs/performance.md).
    SetParallelItems(CoreLanes(4));
}

void Converter::SetParallelItems(int items) { batch_->SetParallelItems(items); }

Converter::~Converter() {
    action_.Stop();
    ffmpeg_.Stop();
}

void Converter::Stop() {
    if (!action_.Running()) return;
    // Any of these may hold the work under way, so each is asked to stop. The action itself is
    // over only when its callback reaches EndAction.
    remote_.Stop();
    action_.Stop();
    ffmpeg_.Stop();
    batch_->Stop();
}

bool Converter::Refused() {
    // Reports and answers in one call, so a click handler needs just an early return. The pickers
    // ask it too, which keeps their fields unchanged while an action runs.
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
    // The buttons need no update here: ComputeButtons looks at the input, the root and ffmpeg, not
    // at the output folder.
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
        // The window is already in its running state, so even a refusal has to end the action.
        return EndAction();
    }
    remote_.ReadTracks(input, [this](const ConversionEnd& end) { ShowEnd(end); });
}

void Converter::RunAction(void (Converter::*action)()) {
    if (Refused()) return;
    // The member function runs inside Begin, after the window is set to running. It may return
    // while work goes on, but each of its paths must end in EndAction, or later clicks stay
    // refused.
    action_.Begin([this, action] {
        view_.SetRunning(true);
        (this->*action)();
    });
}

void Converter::EndAction() { action_.End(); }

Converter::Done Converter::Guarded(Done then) { return action_.Guard(std::move(then)); }

void Converter::Finish(const Done& done, RunOutcome outcome) {
    // Posted rather than called, so that a failure found at once still reaches the caller later,
    // like the end of a real run. The lambda copies both values because the references do not
    // outlive this call.
    post_([done, outcome] { done(outcome); });
}

// Names the free function with its full scope, since this member hides it. step_ says which part
// of the bar the fraction fills, and must be set before a run starts.
void Converter::ShowStep(double fraction, const std::string& figures) {
    ::velmora::ShowStep(view_, step_, fraction, figures);
}

void Converter::Run(FFmpegRequest request, Done done, Lane* lane) {
    request.progress = true;
    // Items side by side: the others' figures keep the bar moving.
    if (!lane || batch_->Shown(*lane)) view_.SetProgressBusy();
    auto onProgress = [this, lane](const ProgressFigures& figures) {
        // A negative fraction is drawn as no progress, so the bar does not move below its start.
        double fraction = std::max(figures.fraction, 0.0);
        if (lane) return batch_->ShowItem(*lane, fraction, ProgressText(figures));
        ShowStep(fraction, ProgressText(figures));
    };
    // A batch item runs on its lane's own runner, so items do not share one; a single conversion
    // uses ffmpeg_.
    FFmpegRunner& ffmpeg = lane ? lane->ffmpeg : ffmpeg_;
    ffmpeg.RunProcess(std::move(request), onProgress,
                      [done](const FFmpegEnd& end) { done(OutcomeOf(end)); });
}

// `folder` goes in as typed and comes out usable. On false the user has already been told why, and
// the caller has only to end the action.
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
        // Reached empty by Cancel and by "No" with the folder picker closed, so both end the same
        // way.
        if (folder.empty()) {
            view_.SetStatus("Please select output directory");
            return false;
        }
        // Written back to the field, so the next conversion does not ask again.
        view_.SetOutputText(folder);
    }
    if (!platform::IsDirectory(folder)) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            view_.SetStatus("Cannot create output directory");
            Box(MsgKind::Error, "Cannot create output directory:\r\n" + folder);
            return false;
        }
        // Looked at again after creation, because the steps that follow rely on a directory being
        // there.
        if (!platform::IsDirectory(folder)) {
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
    std::string outPath = JoinPath(folder, view_.OutputName(input));
    view_.SetProgressMax(100);
    view_.SetProgressPosition(0);
    // From here remote_ runs the download and the conversion, and comes back through ShowEnd,
    // which ends the action.
    if (IsRemoteInput(input)) {
        return remote_.Convert(input, folder, outPath,
                               [this](const ConversionEnd& end) { ShowEnd(end); });
    }
    view_.SetStatus("Converting...");
    // A local conversion has the whole bar, 0 to 100, to itself.
    step_ = {0, 100, ""};
    ConvertFile(input, outPath, Guarded([this, outPath](const RunOutcome& outcome) {
                    FinishConversion(outPath, outcome);
                }));
}

// The MP4 step of a remote conversion. The caller says which part of the bar it fills and which
// tracks it carries, and its callback is passed on as it came.
void Converter::ConvertLocal(const LocalConversion& conversion, Done done) {
    step_ = conversion.bar;
    ConvertFile(conversion.inFile, conversion.outFile, std::move(done), conversion.audio,
                conversion.subtitles);
}

// A local conversion fills the bar before its box, a remote one once its box is closed.
void Converter::FinishConversion(const std::string& outPath, const RunOutcome& outcome) {
    // The view hears of the output however the run ended, before any box opens. A stop then leaves
    // the bar where it was and shows no box.
    view_.OutputEnded(outPath, outcome);
    if (outcome.code == kStopped) return ShowEnd({kStoppedStatus});
    view_.SetProgressPosition(100);
    if (outcome.code != 0) {
        return ShowEnd({ConversionFailedStatus(outcome.code),
                        BoxText{MsgKind::Error, ConversionFailedBox(outPath, outcome)}});
    }
    ShowEnd({"Conversion complete: " + outPath, ConversionDoneBox(outPath, outcome, "")});
}

void Converter::ShowEnd(const ConversionEnd& end) {
    // An empty status leaves the line as it is. The action ends last, so clicks are still refused
    // while the box is open.
    if (!end.status.empty()) view_.SetStatus(end.status);
    if (end.box) Box(end.box->kind, end.box->text);
    if (end.barFull) view_.SetProgressPosition(100);
    EndAction();
}

void Converter::SaveKeptRecording(const playlist::KeptRecording& kept, const std::string& outPath) {
    if (Refused()) return;
    // Starts the action itself, since RunAction takes member functions without arguments.
    action_.Begin([this, kept, outPath] {
        view_.SetRunning(true);
        view_.SetStatus("Saving the recording...");
        view_.SetProgressMax(100);
        view_.SetProgressPosition(0);
        step_ = {0, 100, ""};
        // The mirror lies directly in the output folder of its download, so its parent is where
        // CleanMirrors has to look.
        const std::string outputDir = fs::path(kept.folder).parent_path().string();
        ConvertFile(kept.playlist, outPath, Guarded([=](const RunOutcome& outcome) {
                        // The kept files go only once the MP4 is made; after a failure or a stop
                        // they remain for another try.
                        if (outcome.code == 0) remote_.CleanMirrors(outputDir, kept.address, true);
                        FinishConversion(outPath, outcome);
                    }));
    });
}

void Converter::DownloadStream(const std::string& url, const std::string& saveTo, Done done) {
    remote_.DownloadStream(url, saveTo, std::move(done));
}

void Converter::ConvertFile(const std::string& inFile, const std::string& outFile, Done done,
                            const std::vector<AudioTag>& audio,
                            const std::vector<SubtitleTag>& subtitles) {
    ConvertFileOn(nullptr, inFile, outFile, std::move(done), audio, subtitles);
}

// Checks the input, wraps `done` with the steps due after ffmpeg, then runs one or two commands. A
// null lane means a single conversion.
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
    // Both paths are made absolute because ffmpeg runs in the input's folder, where a relative
    // path would mean another file.
    std::string input = remote ? inFile : AbsolutePath(inFile);
    std::string output = AbsolutePath(outFile);
    std::string workDir = remote ? std::string() : FolderOf(input);
    // ffmpeg writes under the temporary name; the MP4 takes its own once checked.
    const std::string part = FreshPartPath(output);
    // The wrapper added last acts first: the length check below sees the file under its temporary
    // name before Placed deals with it. Swapping the two would look for a file already moved.
    done = Placed(output, std::move(done));
    if (playlistInput && !remote) {
        // A segment missing on disk ends the conversion before ffmpeg starts. A remote playlist
        // has no local files to look for.
        if (auto missing = playlist::FirstMissingFile(input))
            return Finish(done, {kIncomplete, "Missing file: " + *missing});
        if (auto length = playlist::LocalPlaylistLength(input))
            done = CheckedLength(part, *length, std::move(done));
    }
    // Shared by the first run and the re-encode, and captured by value, since the second starts
    // after this function has returned.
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
    // Fast mode copies the streams, otherwise they are encoded from the start; a playlist and a
    // single file have their own command for each.
    Command first = !view_.FastMode() ? encode(ffmpeg, input, part)
                    : playlistInput   ? CmdRemuxPlaylist(ffmpeg, input, part)
                                      : CmdRemuxFile(ffmpeg, input, part);
    first = WithTracks(first, audio, subtitles);
    // Prepared now with the same tracks and the same temporary path, so a re-encode takes the
    // place of the failed copy.
    Command second = WithTracks(encode(ffmpeg, input, part), audio, subtitles);
    // Success, a stop or a failure due to the output folder is final as well: a second run into a
    // full or read-only folder would fail the same way.
    run(first, [this, lane, run, second, done](const RunOutcome& outcome) {
        // Fast mode is read again: the user may have changed it while the copy ran. A copy that
        // left a segment out is not re-encoded: the re-encode would leave it out too.
        if (outcome.code == 0 || outcome.code == kStopped || !outcome.missing.empty() ||
            CauseOf(outcome) != FailureCause::Other || !view_.FastMode())
            return done(outcome);
        std::string status = "Fast mode failed, switching to re-encode...";
        // Of items side by side, the one it is of.
        if (lane) status += " (" + batch_->ItemText(*lane) + ")";
        view_.SetStatus(status);
        run(second, done);
    });
}

void Converter::ConvertBatch() { batch_->Begin(); }

}  // namespace velmora
