#include "update/StartupTask.h"

#include <thread>
#include <utility>

#include "update/InstallKind.h"

namespace velmora {
namespace {

const char kOfflineText[] =
    "Additional components needed by the program could not be downloaded:\r\n"
    "there is no Internet connection.\r\n\r\n"
    "Please connect to the Internet - and if a firewall is running,\r\n"
    "allow this program to connect - then press Retry.";
const char kFailedText[] =
    "Additional components needed by the program could not be downloaded.\r\n\r\n"
    "Press Retry to try again.";

}  // namespace

void StartupTask::CheckForUpdateAsync() {
    // An install that the package manager keeps current has nothing to fetch.
    if (FSettings.origin.empty() || KindOfInstall(FSettings.exeDir) == InstallKind::Managed) return;
    UpdaterHost host{FDialogs, FUi.synchronize,
                     [queue = FUi.queue, end = FTerminate] { queue(end); },
                     [this, queue = FUi.queue](const std::string& text) {
                         queue([this, text] { FView.ShowReleaseDownload(text); });
                     }};
    // The thread touches the task only through calls queued to the UI thread.
    std::thread([this, host, queue = FUi.queue, settings = FSettings] {
        try {
            TUpdater updater(host, settings);
            std::string err;
            bool offline = false;
            try {
                if (updater.ComponentsNeeded()) {
                    queue([this] {
                        FView.SetStatus("Downloading components needed by the program...");
                    });
                }
                updater.EnsureComponents({}, err, offline);
            } catch (...) {
                err.clear();  // treated as success, without a word
            }
            // The results travel with the queued call, so that a task started by Retry never
            // writes them while the UI thread reads those of another.
            queue([this, err, offline] {
                FEngineErr = err;
                FEngineOffline = offline;
                ShowEngineStatus();
            });
            updater.CheckForUpdate();
        } catch (...) {
            // Nothing may escape the thread; the task ends quietly.
        }
    }).detach();
}

void StartupTask::ShowEngineStatus() {
    if (FEngineErr.empty()) {
        FView.UpdateButtons();
        return;
    }
    FView.SetStatus("Components unavailable: " + FEngineErr);
    MsgButton answer = FDialogs.ShowMessage(
        {MsgKind::Warning, FEngineOffline ? kOfflineText : kFailedText, kRetry | kCancel});
    if (answer == kRetry) {
        FView.SetStatus("Trying again...");
        CheckForUpdateAsync();
    }
}

}  // namespace velmora
