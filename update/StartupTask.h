#pragma once
// The main window's start-up task: each time the window is shown, and again on each Retry, a
// background thread makes sure the components beside the executable are installed, reports the
// outcome in the window, then runs the release check. Free of widgets: the window is reached
// through StartupView, and the UI thread only through the calls the task is given.

#include <functional>
#include <string>

#include "platform/dialogs.h"
#include "update/uUpdater.h"

namespace velmora {

// What the task changes in the main window.
class StartupView {
public:
    virtual ~StartupView() = default;
    virtual void SetStatus(const std::string& text) = 0;
    // Sets the enabled state of Convert and Batch (ffmpeg may have arrived).
    virtual void UpdateButtons() = 0;
    // Shows how far the release download has come; an empty text when it has ended.
    virtual void ShowReleaseDownload(const std::string& text) = 0;
};

// How work reaches the UI thread.
struct UiThread {
    // Runs `call` later on the UI thread, calls in the order they were queued; returns at once.
    std::function<void(std::function<void()> call)> queue;
    // Runs `call` on the UI thread and returns when it has finished.
    std::function<void(const std::function<void()>& call)> synchronize;
};

class StartupTask {
public:
    // `terminate` ends the program; it runs on the UI thread, queued once the release prompt
    // has handed over to the updater.
    StartupTask(StartupView& view, Dialogs& dialogs, UiThread ui, std::function<void()> terminate)
        : FView(view), FDialogs(dialogs), FUi(std::move(ui)), FTerminate(std::move(terminate)) {}

    // Where the task finds the vendor server and the program's folders; the program keeps the
    // defaults, tests set their own before the first task starts.
    void SetSettings(UpdaterSettings settings) { FSettings = std::move(settings); }

    // Starts one task on a background thread and returns at once. A build without a vendor
    // server has no task, nor has an install the package manager keeps (InstallKind::Managed).
    void CheckForUpdateAsync();
    // Shows the outcome of the components step; runs on the UI thread, queued by the task.
    void ShowEngineStatus();

private:
    StartupView& FView;
    Dialogs& FDialogs;
    UiThread FUi;
    std::function<void()> FTerminate;
    UpdaterSettings FSettings = DefaultUpdaterSettings();
    // The last components step's failure text (empty when all is well) and whether the list
    // could not be had at all; set and read on the UI thread only.
    std::string FEngineErr;
    bool FEngineOffline = false;
};

}  // namespace velmora
