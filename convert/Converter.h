#pragma once
// The main window's logic, free of widgets: single conversion, batch conversion, the handlers of
// the boxes and pickers, and the enabled state of Convert and Batch. The window reaches it
// through MainView.

#include <atomic>
#include <string>

#include "FFmpegTool.h"
#include "Mirror.h"
#include "dialogs.h"

namespace velmora {

// What the actions read from and write to the main window.
class MainView {
public:
    virtual ~MainView() = default;
    virtual std::string InputText() const = 0;
    // Puts a path into the input or root box; the box's change handler runs.
    virtual void SetInputText(const std::string& text) = 0;
    virtual std::string OutputText() const = 0;
    virtual void SetOutputText(const std::string& folder) = 0;
    virtual std::string RootText() const = 0;
    virtual void SetRootText(const std::string& text) = 0;
    virtual bool FastMode() const = 0;
    virtual void SetStatus(const std::string& text) = 0;
    virtual void SetConvertCaption(const std::string& caption) = 0;
    virtual void SetButtonsEnabled(bool convert, bool batch) = 0;
    virtual void SetProgressMax(int max) = 0;
    virtual void SetProgressPosition(int position) = 0;
    // Lets the window paint and take input once, before a long run.
    virtual void ProcessMessages() = 0;
    // How the download of a remote playlist goes: called on the UI thread while it runs, at
    // most every 100 ms and once at its end. The window shows nothing of it unless it says so.
    virtual void SetDownloadProgress(const playlist::MirrorProgress&) {}
};

// The exit code of a playlist run that left part of its input out, whatever ffmpeg's own code
// said (0), or that did not run because its local playlist names a file that is not there.
inline constexpr int kIncomplete = -3;

// How ConvertFile or DownloadStream ended.
struct RunOutcome {
    int code = 0;  // 0 only for a whole result; see ConvertFile and DownloadStream
    // What a playlist run left out, for the failure box: "Missing file: PATH" when ffmpeg did
    // not run, ffmpeg's own report, or the download's failure. Empty when nothing is missing.
    std::string missing{};
    bool incompleteOutput = false;  // ffmpeg ended well and wrote its output, with that gap
};

// Pure rules of the inputs.
bool IsRemoteInput(const std::string& input);
bool IsPlaylistInput(const std::string& input);
std::string OutputNameFor(const std::string& input);

// The user's documents folder; else $HOME; else the program folder.
std::string DocumentsDir();

// "local.m3u8" in `dir` when it is a file; else the first "local.*" entry listed, unless that is
// a folder. Empty when there is none.
std::string FindLocalFile(const std::string& dir);

struct ButtonStates {
    bool convert = false;
    bool batch = false;
};
ButtonStates ComputeButtons(const std::string& input, const std::string& root, bool ffmpegFound);

class Converter {
public:
    Converter(MainView& view, Dialogs& dialogs) : view_(view), dialogs_(dialogs) {}

    // The Convert and Batch Convert actions. An action started while another one runs (from
    // a message-processing point inside it) is refused and does nothing.
    void BtnConvertClick();
    void BtnBatchClick();
    bool Busy() const { return busy_; }

    // The boxes and pickers; the pickers are refused while an action runs.
    void EdtInputChange();
    void BtnBrowseClick();
    void BtnOutputClick();
    void BtnRootClick();
    // Enables Convert and Batch where they can work; says so when there is no ffmpeg.
    void UpdateButtons();

    // Converts one input into `outFile`: stream copy first in fast mode, re-encode when that
    // fails. The code is that of the last ffmpeg run, -2 when there is no ffmpeg. A playlist is
    // checked before and after: a local one naming a file that is not there is not run
    // (kIncomplete), and a run after which ffmpeg reports a part it left out fails with its own
    // code, or kIncomplete when that was 0; a copy that failed so is not re-encoded.
    RunOutcome ConvertFile(const std::string& inFile, const std::string& outFile);
    // Fetches a remote playlist into one MPEG-TS file: mirrors it into the folder of `saveTo`
    // and runs the fetch template on the local playlist, or on the address when the mirror
    // leaves it to ffmpeg. The code is ffmpeg's, -2 without it; a download that could not have
    // every file, or a run in which ffmpeg left a part out, fails with ffmpeg's code, or
    // kIncomplete when that was 0. The mirror stays for the next try; ConvertSingle deletes it
    // once the conversion has succeeded.
    RunOutcome DownloadStream(const std::string& url, const std::string& saveTo);
    // Asks a running download to end; what has arrived is kept.
    void Stop() { stop_ = true; }

private:
    // Runs one action at a time; an unexpected error ends it with its text as status and box.
    void RunAction(void (Converter::*action)());
    void ConvertSingle();
    void ConvertBatch();
    bool SettleOutputFolder(std::string& folder);
    void Box(MsgKind kind, const std::string& text);

    MainView& view_;
    Dialogs& dialogs_;
    bool busy_ = false;
    std::atomic<bool> stop_{false};
};

}  // namespace velmora
