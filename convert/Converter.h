#pragma once
// The main window's logic, free of widgets: single conversion, batch conversion, the handlers of
// the boxes and pickers, and the enabled state of Convert and Batch. The window reaches it
// through MainView.

#include <string>

#include "FFmpegTool.h"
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
    // fails. Returns the exit code of the last ffmpeg run, -2 when there is no ffmpeg.
    int ConvertFile(const std::string& inFile, const std::string& outFile);
    // Fetches a remote playlist into one MPEG-TS file. Returns ffmpeg's exit code, -2 without it.
    int DownloadStream(const std::string& url, const std::string& saveTo);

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
};

}  // namespace velmora
