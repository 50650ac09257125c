// The start-up task without a window: a recording view, and the test thread standing in for the
// UI thread, so that each step the task hands to the UI thread is seen, in order, against a real
// HTTPS vendor server and the real updater.

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <mutex>

#include "core/Text.h"
#include "tests/update/Stage.h"
#include "update/InstallKind.h"
#include "update/StartupTask.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::Stage;
using test::WriteFile;

// Plays the UI thread: calls queued from any thread wait until the test runs them.
class TestUiThread {
public:
    // Builds both halves of the UI thread's interface over the shared State. Each lambda holds its
    // own copy of the shared_ptr, so a task thread that outlives this object still finds a live
    // mutex and deque when it queues something. The first function returns at once; the second
    // returns after the queued call has run.
    UiThread Calls() const {
        auto queue = [state = state_](std::function<void()> call) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->calls.push_back(std::move(call));
        };
        // Blocks the calling thread until the test has run the call. The call can be captured by
        // reference because the caller stays in wait() until set_value(). The promise sits behind
        // a shared_ptr because std::function needs a copyable closure and std::promise can only be
        // moved. Calling this from the thread that runs RunPending would block for good, since
        // nobody would be left to empty the queue.
        auto synchronize = [queue](const std::function<void()>& call) {
            auto done = std::make_shared<std::promise<void>>();
            std::future<void> finished = done->get_future();
            queue([&call, done] {
                call();
                done->set_value();
            });
            finished.wait();
        };
        return {queue, synchronize};
    }

    // Runs the calls queued so far, in the order they were queued.
    void RunPending() {
        // Takes one call per turn and lets go of the lock before running it. A call may queue
        // further calls, and that would lock the same non-recursive mutex again. Calls added in
        // the meantime are run in the same loop, which ends when it finds the queue empty.
        for (;;) {
            std::function<void()> call;
            {
                std::lock_guard<std::mutex> lock(state_->mutex);
                if (state_->calls.empty()) return;
                call = std::move(state_->calls.front());
                state_->calls.pop_front();
            }
            call();
        }
    }

private:
    struct State {
        std::mutex mutex;
        std::deque<std::function<void()>> calls;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Records, in order, what the task shows: status texts, button updates and boxes.
class Recorder : public StartupView, public test::RecordingDialogs {
public:
    void SetStatus(const std::string& text) override { events.push_back("status: " + text); }
    void UpdateButtons() override { events.push_back("buttons"); }
    void ShowReleaseDownload(const std::string& text) override {
        events.push_back("download: " + text);
    }
    // The event goes in before the base class answers, so the box takes its place among the status
    // and button events, while its text, kind and buttons are read from `boxes`.
    MsgButton ShowMessage(const MessageRequest& box) override {
        events.push_back("box");
        return RecordingDialogs::ShowMessage(box);
    }

    // Has no lock: the tests read it on the test thread, between runs of the queue, and so rely on
    // the task making its view calls through the UI thread.
    std::vector<std::string> events;
};

using Events = std::vector<std::string>;

// Carries the "status: " prefix that SetStatus adds, so it can be compared with an event as it
// stands.
const std::string kDownloading = "status: Downloading components needed by the program...";

// One task with its view, dialogs and UI thread. Calls that a task still running queues after
// its scene is gone are never run.
struct Scene {
    explicit Scene(const UpdaterSettings& settings) { task.SetSettings(settings); }
    // Runs the UI thread's calls until `done`, or 20 seconds.
    bool RunUntil(const std::function<bool()>& done) {
        // Emptying the queue is part of the waiting. Without it a task blocked in the synchronous
        // call would never get on, and `done` would never come true.
        return test::WaitFor(done, 20000, [this] { ui.RunPending(); });
    }
    // Runs them for 300 ms longer, so that whatever else would come has come.
    void Settle() {
        // The condition is never true, so the whole 300 ms pass, with the queue being emptied
        // meanwhile.
        test::WaitFor([] { return false; }, 300, [this] { ui.RunPending(); });
    }

    // The task is built from the recorder and the UI thread's calls, so these are declared before
    // it; members are destroyed in reverse order, which takes the task down first.
    TestUiThread ui;
    Recorder recorder;
    int terminations = 0;
    // The recorder is passed twice, once as the view and once as the dialogs, which puts both
    // kinds of call into one event list. Ending the program is replaced by a counter.
    StartupTask task{recorder, recorder, ui.Calls(), [this] { ++terminations; }};
};

TEST(StartupLogic, PresentComponentsUpdateTheButtonsBeforeTheReleasePrompt) {
    Stage stage;
    // Presence is all that counts here: a text file named ffmpeg and an empty vlc folder are
    // enough for the task to see both components as installed.
    WriteFile(stage.ProgramPath("ffmpeg"), "ffmpeg");
    fs::create_directory(stage.ProgramPath("vlc"));
    stage.Publish("version.json", stage.Release("1.0.32.0", "new program").dump());
    Scene scene(stage.settings);
    scene.recorder.answers = {kNo};
    scene.task.CheckForUpdateAsync();
    ASSERT_TRUE(scene.RunUntil([&] { return scene.recorder.boxes.size() == 1; }));
    EXPECT_EQ(scene.recorder.events, (Events{"buttons", "box"}));
    EXPECT_EQ(scene.recorder.boxes[0].buttons, unsigned{kYes | kNo});
    // With nothing missing the component list is not even requested; the task goes straight to the
    // release check.
    EXPECT_EQ(stage.server.CountOf("/update/components.json"), 0);
    EXPECT_EQ(scene.terminations, 0);
}

TEST(StartupLogic, MissingComponentsAreAnnouncedInstalledAndTheStatusKept) {
    Stage stage;
    fs::create_directory(stage.ProgramPath("vlc"));
    stage.PublishComponents({stage.Component("ffmpeg", "FFmpeg", "f.zip", test::FfmpegArchive())});
    stage.Publish("version.json", stage.Release("1.0.31.6", "same program").dump());
    Scene scene(stage.settings);
    scene.task.CheckForUpdateAsync();
    ASSERT_TRUE(scene.RunUntil([&] { return stage.server.CountOf("/update/version.json") == 1; }));
    // The server counts a request when it arrives, which is before the task has dealt with the
    // answer. The extra wait gives a wrong box or status time to show up.
    scene.Settle();
    // No event follows "buttons", so the download text is still the status on show after the
    // installation.
    EXPECT_EQ(scene.recorder.events, (Events{kDownloading, "buttons"}));
    EXPECT_TRUE(fs::exists(stage.ProgramPath("ffmpeg")));
    EXPECT_TRUE(scene.recorder.boxes.empty());
}

TEST(StartupLogic, AFailureShowsItsTextAndOffersRetry) {
    struct Row {
        const char* name;
        // Runs on the fresh stage before the scene copies its settings, so a row may change the
        // origin as well as the server's answers.
        std::function<void(Stage&)> setup;
        const char* status;  // the start of the status text
        const char* box;
    } rows[] = {
        {"no connection", [](Stage& s) { s.settings.origin = test::RefusingOrigin(); },
         "status: Components unavailable: the download server could not be reached within 5 "
         "seconds (Failed to connect to 127.0.0.1 port ",
         test::kOfflineText},
        {"a damaged archive",
         [](Stage& s) {
             s.PublishComponents({s.Component("ffmpeg", "FFmpeg", "f.zip", test::FfmpegArchive())});
             test::VendorReply altered;
             altered.alter = true;
             s.server.Answer("/update/components/f.zip", altered);
         },
         "status: Components unavailable: FFmpeg: integrity check failed", test::kFailedText},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Stage stage;
        row.setup(stage);
        Scene scene(stage.settings);
        scene.recorder.answers = {kCancel};
        scene.task.CheckForUpdateAsync();
        ASSERT_TRUE(scene.RunUntil([&] { return scene.recorder.boxes.size() == 1; }));
        scene.Settle();
        const Events& events = scene.recorder.events;
        // Exactly three events: the announcement, the reason and the box. There is no "buttons"
        // entry, as the pass failed before any component was installed.
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[0], kDownloading);
        // Only the start is compared, because the connection error goes on with a port number that
        // differs between runs.
        EXPECT_TRUE(StartsWith(events[1], row.status)) << events[1];
        EXPECT_EQ(events[2], "box");
        EXPECT_EQ(scene.recorder.boxes[0].kind, MsgKind::Warning);
        EXPECT_EQ(scene.recorder.boxes[0].buttons, unsigned{kRetry | kCancel});
        EXPECT_EQ(scene.recorder.boxes[0].text, row.box);
    }
}

TEST(StartupLogic, RetryRunsTheWholeTaskAgain) {
    Stage stage;
    // No component list: the server answers 404, which counts as no connection.
    stage.Publish("version.json", stage.Release("1.0.31.6", "same program").dump());
    Scene scene(stage.settings);
    // One answer for each pass: Retry after the first failure starts the second pass, and Cancel
    // after the second ends the task.
    scene.recorder.answers = {kRetry, kCancel};
    scene.task.CheckForUpdateAsync();
    // The release check follows a failed component pass too, so two version requests mark two
    // complete passes.
    ASSERT_TRUE(scene.RunUntil([&] { return stage.server.CountOf("/update/version.json") == 2; }));
    scene.Settle();
    const std::string unavailable =
        "status: Components unavailable: the download server could not be reached within 5 "
        "seconds (HTTP 404)";
    // The second pass repeats the first event for event, with "Trying again..." between them;
    // nothing is remembered from the failure.
    EXPECT_EQ(scene.recorder.events,
              (Events{kDownloading, unavailable, "box", "status: Trying again...", kDownloading,
                      unavailable, "box"}));
    EXPECT_EQ(stage.server.CountOf("/update/components.json"), 2);
}

// After Yes the release arrives on the task's thread, which reports its progress to the UI
// thread; the hand-over to the updater (here missing) comes back to the UI thread.
TEST(StartupLogic, YesDownloadsTheReleaseOnTheTaskThreadWithItsProgress) {
    Stage stage;
    WriteFile(stage.ProgramPath("ffmpeg"), "ffmpeg");
    fs::create_directory(stage.ProgramPath("vlc"));
    // Without the updater the hand-over ends in an error box instead of replacing and restarting a
    // program, so the test can look at the events afterwards.
    fs::remove(stage.ProgramPath("updater"));
    stage.Publish("version.json", stage.Release("1.0.32.0", std::string(200000, '#')).dump());
    test::VendorReply slow;
    slow.rate = 100000;  // two seconds
    stage.server.Answer("/update/velmora_new", slow);
    Scene scene(stage.settings);
    // Yes answers the release prompt, Ok the box about the missing updater.
    scene.recorder.answers = {kYes, kOk};
    scene.task.CheckForUpdateAsync();
    ASSERT_TRUE(scene.RunUntil([&] { return scene.recorder.boxes.size() == 2; }));
    scene.Settle();
    const Events& events = scene.recorder.events;
    // The least possible is buttons, prompt, one figure, the empty text that clears the line, and
    // the updater box. This has to hold before the iterator arithmetic below.
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ((Events{events[0], events[1]}), (Events{"buttons", "box"}));
    EXPECT_EQ((Events{events.end() - 3, events.end()}),
              (Events{"download: Downloading version 1.0.32.0: 100%", "download: ", "box"}));
    int last = -1;
    // Skips the first two events and the last two, which leaves the progress texts. With eight
    // events these are indices 2 to 5, the 100% text included.
    for (auto event = events.begin() + 2; event != events.end() - 2; ++event) {
        const std::string prefix = "download: Downloading version 1.0.32.0: ";
        ASSERT_TRUE(StartsWith(*event, prefix)) << *event;
        // std::stoi stops at the percent sign, so "42%" gives 42. Starting `last` at -1 lets a
        // first figure of 0% pass the strict comparison.
        int percent = std::stoi(event->substr(prefix.size()));
        EXPECT_GT(percent, last) << "each text once, rising";
        last = percent;
    }
    EXPECT_GT(events.size(), 5u) << "figures on the way, not only the end";
    EXPECT_EQ(scene.recorder.boxes[1].text, "Updater not found: " + stage.ProgramPath("updater"));
    EXPECT_EQ(scene.terminations, 0);
}

TEST(InstallKind, ThePackagesMarkerOrAFolderTheUserCannotWriteMeansManaged) {
    struct Row {
        const char* name;
        std::function<void(const fs::path& program)> setup;
        InstallKind kind;
    } rows[] = {
        {"a folder of the user's", [](const fs::path&) {}, InstallKind::Own},
        {"the package's marker",
         [](const fs::path& p) { WriteFile(p / kPackageMarker, "Debian package\n"); },
         InstallKind::Managed},
        {"a folder named like the marker",
         [](const fs::path& p) { fs::create_directory(p / kPackageMarker); }, InstallKind::Own},
        {"a folder that is not there", [](const fs::path& p) { fs::remove(p); },
         InstallKind::Managed},
    };
    for (const auto& row : rows) {
        // A new folder for each row, since the setups put a marker into it or remove it.
        test::TempFolder program("program");
        row.setup(program.Path());
        // The folder is given with and without its closing slash, and both spellings must lead to
        // the same answer.
        EXPECT_EQ(KindOfInstall(program.Path().string() + "/"), row.kind) << row.name;
        EXPECT_EQ(KindOfInstall(program.Path().string()), row.kind) << row.name;
    }
}

// Components missing and a newer release on the server: what the task does about them.
Stage& WithWorkToDo(Stage& stage) {
    // Gives both halves of the task something to do, so that a test which sees no request and no
    // event proves a decision, not a lack of work.
    stage.PublishComponents({stage.Component("ffmpeg", "FFmpeg", "f.zip", test::FfmpegArchive())});
    stage.Publish("version.json", stage.Release("1.0.32.0", "new program").dump());
    return stage;
}

TEST(StartupLogic, ThePackagedProgramFetchesNothingAndOffersNoRelease) {
    Stage stage;
    WithWorkToDo(stage);
    WriteFile(stage.ProgramPath(kPackageMarker), "Debian package\n");
    Scene scene(stage.settings);
    scene.task.CheckForUpdateAsync();
    // There is no event to wait for when nothing should happen, so the test gives the task a fixed
    // time and then checks that it stayed silent.
    scene.Settle();
    EXPECT_TRUE(scene.recorder.events.empty());
    EXPECT_TRUE(stage.server.Requests().empty());
    EXPECT_FALSE(fs::exists(stage.ProgramPath("ffmpeg")));
}

TEST(StartupLogic, AProgramFolderOfTheUsersKeepsSelfUpdateAndComponents) {
    Stage stage;
    WithWorkToDo(stage);
    // The same stage as in the packaged case but without the marker: here ffmpeg is installed and
    // the release offered.
    Scene scene(stage.settings);
    scene.recorder.answers = {kNo};
    scene.task.CheckForUpdateAsync();
    ASSERT_TRUE(scene.RunUntil([&] { return scene.recorder.boxes.size() == 1; }));
    EXPECT_EQ(scene.recorder.boxes[0].buttons, unsigned{kYes | kNo});
    EXPECT_TRUE(fs::exists(stage.ProgramPath("ffmpeg")));
}

TEST(StartupLogicDeathTest, AProgramFolderTheUserCannotWriteFetchesNothing) {
    // The threadsafe style starts the test program anew for the death test instead of going on in
    // a bare fork, which matters in a program that runs threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            {
                Stage stage;
                WithWorkToDo(stage);
                std::size_t events = 0;
                {
                    test::WithoutWriteAccess user(stage);
                    Scene scene(stage.settings);
                    scene.task.CheckForUpdateAsync();
                    scene.Settle();
                    events = scene.recorder.events.size();
                }
                std::fprintf(stderr, "[events %zu, requests %zu]\n", events,
                             stage.server.Requests().size());
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "\\[events 0, requests 0\\]");
}

TEST(StartupLogic, WithoutAVendorServerThereIsNoTask) {
    Stage stage;
    // An empty origin switches the task off as a whole: neither a status nor a button update is
    // seen.
    stage.settings.origin.clear();
    Scene scene(stage.settings);
    scene.task.CheckForUpdateAsync();
    scene.Settle();
    EXPECT_TRUE(scene.recorder.events.empty());
    EXPECT_TRUE(stage.server.Requests().empty());
}

}  // namespace
}  // namespace velmora
