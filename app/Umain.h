#pragma once
// The main window: single conversion, batch conversion and the entries to the other windows.

#include <QPixmap>
#include <QWidget>
#include <functional>
#include <vector>

#include "convert/Converter.h"
#include "convert/KeptRecordingOffer.h"
#include "feedback/logic/Feedback.h"
#include "update/StartupTask.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace velmora {

class TClipForm;
class TFormFeedback;
class THeadersDialog;
class TTracksDialog;

// The boxes and pickers of the main window and of what it opens. Once a signal ends the program
// none is shown, as no one may be there to answer it: a box counts as closed (kNone), a picker as
// cancelled.
class EndingDialogs : public Dialogs {
public:
    explicit EndingDialogs(Dialogs& shown) : shown_(shown) {}
    void End() { ending_ = true; }
    bool Ending() const { return ending_; }

    MsgButton ShowMessage(const MessageRequest& box) override {
        return ending_ ? kNone : shown_.ShowMessage(box);
    }
    std::optional<std::string> PickFolder(const std::string& title) override {
        return ending_ ? std::nullopt : shown_.PickFolder(title);
    }
    std::optional<std::string> PickOpenFile(const FileRequest& request) override {
        return ending_ ? std::nullopt : shown_.PickOpenFile(request);
    }

private:
    Dialogs& shown_;
    bool ending_ = false;
};

class TForm2 : public QWidget, private MainView, private StartupView {
    Q_OBJECT

public:
    explicit TForm2(Dialogs& dialogs, QWidget* parent = nullptr);
    ~TForm2() override;

    // Controls, named as in the design.
    QFrame* pnlSingle;
    QLabel* LblInput;
    QLineEdit* EdtInput;
    QPushButton* BtnBrowse;
    QLineEdit* EdtOutput;
    QPushButton* BtnOutput;
    QCheckBox* ChkFast;
    QPushButton* BtnConvert;
    QFrame* pnlBatch;
    QLabel* LblRoot;
    QLineEdit* EdtRoot;
    QPushButton* BtnRoot;
    QPushButton* BtnBatch;
    QProgressBar* ProgressBar1;
    // Ends the running action; enabled only while one runs. Esc does the same.
    QPushButton* BtnStop;
    QLabel* LblVersion;
    QFrame* Panel2;
    QPushButton* BtnClip;
    QFrame* Panel1;
    QLabel* LblStatus;
    QPushButton* BtnFeedback;
    // Opens the request headers of remote conversions (FormHeaders).
    QPushButton* BtnHeaders;
    THeadersDialog* FormHeaders;
    // Reads the tracks of the master playlist at the input's address and opens FormTracks.
    QPushButton* BtnTracks;
    TTracksDialog* FormTracks;

    // Where the start-up task finds the vendor server and the program's folders; the program
    // keeps the defaults, tests set their own before the window is shown.
    void SetUpdaterSettings(UpdaterSettings settings) { FStartup.SetSettings(std::move(settings)); }
    // Where the feedback window posts; the program keeps the default, tests set their own.
    void SetFeedbackServer(FeedbackServer server) { FFeedbackServer = std::move(server); }
    // Runs `call` now when no conversion, batch or clip-editor work runs, otherwise as soon as
    // the last of them ends (the release prompt: no box during a run).
    void WhenIdle(std::function<void()> call);
    // From now on SIGTERM, SIGINT and SIGHUP act as Stop, on the conversion and on the clip
    // editor's export, and once the work has ended the program ends with 128 + the signal's
    // number. The program calls it once the window is shown.
    void EndOnSignals();
    // Opens a fresh clip editor, as "Edit MP4" does, with `file` loaded in it (none when empty).
    void OpenClipEditor(const std::string& file);

public slots:
    void UpdateButtons() override;
    void ApplyIcons();

protected:
    void showEvent(QShowEvent* event) override;
    // Closing while an action runs asks first; "Yes" stops it and closes once it has ended.
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void EdtRootChange();
    void BtnClipClick();
    void BtnFeedbackClick();
    void BtnStopClick();
    void BtnHeadersClick();

    // MainView, StartupView
    std::string InputText() const override;
    void SetInputText(const std::string& text) override;
    std::string OutputText() const override;
    void SetOutputText(const std::string& folder) override;
    std::string RootText() const override;
    void SetRootText(const std::string& text) override;
    bool FastMode() const override;
    void SetStatus(const std::string& text) override;
    void SetConvertCaption(const std::string& caption) override;
    void SetButtonsEnabled(bool convert, bool batch) override;
    void SetProgressMax(int max) override;
    void SetProgressPosition(double position) override;
    void SetProgressText(const std::string& text) override;
    void SetProgressBusy() override;
    void SetRunning(bool running) override;
    void ShowReleaseDownload(const std::string& text) override;
    RequestOptions Requests() const override;
    AddressTracks Tracks() const override;
    void SetTracks(const AddressTracks& tracks) override;
    std::optional<playlist::TrackRequest> ChooseTracks(
        const playlist::Playlist& master, const playlist::TrackRequest& current) override;

    void EndBySignal(int signal);
    bool Idle() const;
    void RunIdleCalls();

    EndingDialogs FDialogs;
    Converter FConverter;
    KeptRecordingOffer FRecordingOffer;  // of the recordings an ended process left
    StartupTask FStartup;
    QPixmap FSmallIcon;
    QPixmap FBigIcon;
    FeedbackServer FFeedbackServer;
    // Made on the first click on "Feedback" and kept, with what was typed, until the end.
    TFormFeedback* FormFeedback = nullptr;
    // The clip editor while it is open.
    TClipForm* FClip = nullptr;
    // The caption without the running action's figures.
    QString FCaption;
    bool FCloseAfterRun = false;
    // Calls waiting for the end of the running work (WhenIdle).
    std::vector<std::function<void()>> FWhenIdle;
    // The bar's maximum, kept while the bar is busy (its range then 0 to 0).
    int FProgressMax = 0;
};

// The rights notice, two blanks and "v" with the version, for the version line.
QString VersionLine();

}  // namespace velmora
