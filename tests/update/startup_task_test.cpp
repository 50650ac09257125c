// The main window's start-up task end to end: the real window, a real HTTPS vendor server and
// the real updater. This program lives in a folder of its own, which serves as the program folder
// where the components are installed.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <set>

#include "app/Umain.h"
#include "core/Text.h"
#include "platform/paths.h"
#include "tests/support/WindowTestSupport.h"
#include "tests/update/Stage.h"
#include "ui/QtText.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Stage;
using test::TempFolder;
using test::WriteFile;

using test::kFailedText;
using test::kOfflineText;

// Records the boxes, and runs `atBox` while each one is shown.
class WatchedDialogs : public test::RecordingDialogs {
public:
    // The hook runs before the base class records the box and gives the answer, so it sees, and
    // can change, the state of things while the program is still waiting for the user.
    MsgButton ShowMessage(const MessageRequest& box) override {
        if (atBox) atBox();
        return RecordingDialogs::ShowMessage(box);
    }
    // May stay empty. Calling an empty std::function would throw, hence the test before the call.
    std::function<void()> atBox;
};

class StartupTask : public ::testing::Test {
protected:
    // The settings go in before the window is shown, because showing it is what starts the task in
    // these tests.
    void Show(const UpdaterSettings& settings) {
        form_.SetUpdaterSettings(settings);
        form_.show();
    }
    // Lets the UI thread work until `done` or 20 seconds.
    bool Until(const std::function<bool()>& done) { return test::ProcessEventsUntil(done, 20000); }
    // Works the event loop for the full 300 ms, as its condition never comes true.
    void Settle() {
        test::ProcessEventsUntil([] { return false; }, 300);
    }
    std::string Status() const { return ToStd(form_.LblStatus->text()); }

    // Declared before the window, which is built on it, and so also destroyed after it.
    WatchedDialogs dialogs_;
    TForm2 form_{dialogs_};
};

TEST_F(StartupTask, ABuildWithoutAVendorServerHasNoTask) {
    Stage stage;
    stage.PublishComponents({stage.Component("ffmpeg", "FFmpeg", "f.zip", test::FfmpegArchive())});
    // The list is published and ffmpeg is missing, so there would be work to do; the empty origin
    // alone keeps the task from starting.
    stage.settings.origin.clear();
    form_.SetUpdaterSettings(stage.settings);
    std::string before = Status();
    form_.show();
    Settle();
    EXPECT_TRUE(stage.server.Requests().empty());
    EXPECT_TRUE(dialogs_.boxes.empty());
    EXPECT_FALSE(fs::exists(stage.ProgramPath("ffmpeg")));
    // Leaves out the first letter to catch both "Components unavailable" and "Downloading
    // components".
    EXPECT_EQ(Status().find("omponents"), std::string::npos) << Status();
}

TEST_F(StartupTask, PresentComponentsLeadStraightToTheReleaseCheck) {
    Stage stage;
    WriteFile(stage.ProgramPath("ffmpeg"), "ffmpeg");
    fs::create_directory(stage.ProgramPath("vlc"));
    stage.Publish("version.json", stage.Release("1.0.31.6", "same program").dump());
    Show(stage.settings);
    // Read before the event loop has run again, to be compared with the status after the release
    // check: a pass with nothing missing leaves it as it was.
    std::string shown = Status();
    ASSERT_TRUE(Until([&] { return stage.server.CountOf("/update/version.json") == 1; }));
    Settle();
    EXPECT_EQ(stage.server.CountOf("/update/components.json"), 0);
    EXPECT_EQ(Status(), shown);
    EXPECT_TRUE(dialogs_.boxes.empty());
}

TEST_F(StartupTask, WithTheServerDownTheInternetTextOffersRetry) {
    Stage stage;
    stage.settings.origin = test::RefusingOrigin();
    // Two passes, one answer each. The check for two boxes after Settle shows that Cancel ends the
    // task and no third pass begins.
    dialogs_.answers = {kRetry, kCancel};
    Show(stage.settings);
    ASSERT_TRUE(Until([&] { return dialogs_.boxes.size() == 2; }));
    Settle();
    ASSERT_EQ(dialogs_.boxes.size(), 2u);
    for (const auto& box : dialogs_.boxes) {
        EXPECT_EQ(box.kind, MsgKind::Warning);
        EXPECT_EQ(box.buttons, unsigned{kRetry | kCancel});
        EXPECT_EQ(box.text, kOfflineText);
    }
    EXPECT_TRUE(StartsWith(Status(),
                           "Components unavailable: the download server could not be reached "
                           "within 5 seconds (Failed to connect to 127.0.0.1 port "))
        << Status();
}

TEST_F(StartupTask, RetryRunsTheWholeTaskAgain) {
    Stage stage;
    stage.Publish("version.json", stage.Release("1.0.31.6", "same program").dump());
    // No component list: the server answers 404, which counts as no connection. While the box
    // is up the components arrive by other means, so the second pass needs none.
    dialogs_.answers = {kRetry};
    // Runs while the first box is open, that is before Retry is answered, so the second pass finds
    // both components in place.
    dialogs_.atBox = [&] {
        WriteFile(stage.ProgramPath("ffmpeg"), "ffmpeg");
        fs::create_directory(stage.ProgramPath("vlc"));
    };
    Show(stage.settings);
    // The first request belongs to the failed pass, the second to the retry. The component list
    // stays at one request because the second pass has nothing to fetch.
    ASSERT_TRUE(Until([&] { return stage.server.CountOf("/update/version.json") == 2; }));
    Settle();
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].text, kOfflineText);
    EXPECT_EQ(stage.server.CountOf("/update/components.json"), 1);
    // A pass without missing components sets no status of its own, so the text shown between the
    // passes remains.
    EXPECT_EQ(Status(), "Trying again...");
}

TEST_F(StartupTask, AFailureWithTheServerReachedShowsTheShortText) {
    Stage stage;
    stage.PublishComponents({stage.Component("ffmpeg", "FFmpeg", "f.zip", test::FfmpegArchive())});
    test::VendorReply altered;
    altered.alter = true;
    stage.server.Answer("/update/components/f.zip", altered);
    dialogs_.answers = {kCancel};
    Show(stage.settings);
    // The release check still takes place after the failed component pass and serves here as the
    // sign that the task has got to its end.
    ASSERT_TRUE(Until([&] { return stage.server.CountOf("/update/version.json") == 1; }));
    Settle();
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].kind, MsgKind::Warning);
    EXPECT_EQ(dialogs_.boxes[0].text, kFailedText);
    // The status names the component and the reason, while the box shows the short general text.
    EXPECT_EQ(Status(), "Components unavailable: FFmpeg: integrity check failed");
    EXPECT_TRUE(stage.Downloads().empty());
}

// Removes what a test installs beside this program.
struct ProgramFolderCleaner {
    // A destructor also does this when an ASSERT leaves the test early. Leftovers in the real
    // program folder would make the components look present to later tests; names that are not
    // there do no harm to remove_all.
    ~ProgramFolderCleaner() {
        for (const char* name : {"ffmpeg", "vlc", "updater"})
            fs::remove_all(platform::ProgramDir() + name);
    }
};

TEST_F(StartupTask, AMissingFfmpegIsInstalledBesideTheProgramAndConvertWorks) {
    ProgramFolderCleaner cleaner;
    // A leftover from an interrupted run would count as installed, and the test would see no
    // download.
    fs::remove_all(platform::ProgramDir() + "ffmpeg");
    Stage stage(platform::ProgramDir());
    // The list offers VLC too, but with its folder in place only the FFmpeg archive may be
    // requested, as the list of paths below confirms.
    fs::create_directory(stage.ProgramPath("vlc"));
    stage.PublishComponents(
        {stage.Component("ffmpeg", "FFmpeg", "ffmpeg-linux.zip", test::FfmpegArchive()),
         stage.Component("vlc", "VLC", "vlc-linux.zip", test::VlcArchive())});
    stage.Publish("version.json", stage.Release("1.0.31.6", "same program").dump());
    test::NoFFmpeg noFfmpeg;
    TempFolder out("out");
    // Input and output are filled in first, so that the missing ffmpeg is what keeps Convert
    // disabled.
    form_.EdtInput->setText(ToQt(test::SampleMedia().ts.string()));
    form_.EdtOutput->setText(ToQt(out.Path().string()));
    Show(stage.settings);
    EXPECT_FALSE(form_.BtnConvert->isEnabled());

    // Convert becoming enabled is the visible effect of the button update after the installation;
    // the test touches neither field in between.
    ASSERT_TRUE(Until([&] { return form_.BtnConvert->isEnabled(); }));
    EXPECT_EQ(Status(), "Downloading components needed by the program...");
    EXPECT_EQ(FindFFmpeg(), platform::ProgramDir() + "ffmpeg");
    EXPECT_TRUE(dialogs_.boxes.empty());
    EXPECT_TRUE(stage.Downloads().empty());
    std::vector<std::string> paths;
    // Waits for the last expected request before copying the paths, otherwise the version request
    // might not be among them yet.
    ASSERT_TRUE(Until([&] { return stage.server.CountOf("/update/version.json") == 1; }));
    for (const auto& request : stage.server.Requests()) paths.push_back(request.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/update/components.json",
                                               "/update/components/ffmpeg-linux.zip",
                                               "/update/version.json"}));

    form_.BtnConvert->click();
    // Stop being disabled again marks the end of the conversion; its one box must then be
    // information, not an error.
    ASSERT_TRUE(Until([&] { return !form_.BtnStop->isEnabled(); }));
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].kind, MsgKind::Information) << dialogs_.boxes[0].text;
    EXPECT_TRUE(fs::exists(out.Path() / "sample.mp4"));
}

TEST_F(StartupTask, YesToTheReleaseHandsOverToTheUpdaterAndEndsTheProgram) {
    Stage stage;
    WriteFile(stage.ProgramPath("ffmpeg"), "ffmpeg");
    fs::create_directory(stage.ProgramPath("vlc"));
    // The program to be replaced. Its mode matters: the new file takes it over and could not be
    // started without the execute bits.
    WriteFile(stage.ProgramPath("velmora"), "#!/bin/sh\necho old\n");
    fs::permissions(stage.ProgramPath("velmora"), fs::perms(0755));  // kept by the new file
    // When started, the new program creates a file named after its own path plus ".restarted",
    // which proves both that it ran and where it ran from.
    const std::string newProgram = "#!/bin/sh\ntouch \"$0.restarted\"\n";
    stage.Publish("version.json", stage.Release("1.0.32.0", newProgram).dump());
    dialogs_.answers = {kYes};
    Show(stage.settings);
    // The window closing stands for the end of the program, which the updater needs before it goes
    // on.
    ASSERT_TRUE(Until([&] { return !form_.isVisible(); }));
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].kind, MsgKind::Information);
    EXPECT_EQ(dialogs_.boxes[0].buttons, unsigned{kYes | kNo});
    EXPECT_EQ(dialogs_.boxes[0].text,
              "A new version is available:\r\nCurrent: 1.0.31.6\r\nNew: 1.0.32.0\r\n\r\n\r\n"
              "Update now?");
    // The updater replaces the program and starts it again.
    EXPECT_TRUE(Until([&] { return fs::exists(stage.ProgramPath("velmora.restarted")); }));
    // Read after the restart mark has appeared, when the replacement must be complete.
    EXPECT_EQ(test::ReadFile(stage.ProgramPath("velmora")), newProgram);
    EXPECT_TRUE(stage.Downloads().empty());
}

TEST_F(StartupTask, NoToTheReleaseKeepsTheProgramRunning) {
    Stage stage;
    WriteFile(stage.ProgramPath("ffmpeg"), "ffmpeg");
    fs::create_directory(stage.ProgramPath("vlc"));
    stage.Publish("version.json", stage.Release("1.0.32.0", "new program").dump());
    dialogs_.answers = {kNo};
    Show(stage.settings);
    ASSERT_TRUE(Until([&] { return dialogs_.boxes.size() == 1; }));
    // Gives a download wrongly started after No the time to reach the server before its requests
    // are counted.
    Settle();
    EXPECT_TRUE(form_.isVisible());
    EXPECT_EQ(stage.server.CountOf("/update/velmora_new"), 0);
    EXPECT_TRUE(stage.Downloads().empty());
}

// The release arrives while the window goes on working: a timer of the UI thread keeps firing
// and the version line shows how far the download has come, then the version again.
TEST_F(StartupTask, TheReleaseDownloadsWhileTheWindowKeepsWorking) {
    Stage stage;
    WriteFile(stage.ProgramPath("ffmpeg"), "ffmpeg");
    fs::create_directory(stage.ProgramPath("vlc"));
    fs::remove(stage.ProgramPath("updater"));  // the hand-over ends in its box
    // 300,000 bytes at 100,000 a second give about three seconds in which progress can be watched.
    stage.Publish("version.json", stage.Release("1.0.32.0", std::string(300000, '#')).dump());
    test::VendorReply slow;
    slow.rate = 100000;  // three seconds
    stage.server.Answer("/update/velmora_new", slow);
    dialogs_.answers = {kYes, kOk};
    std::set<std::string> shown;
    int ticksWhileDownloading = 0;
    // Declared after the set and the counter that its callback uses, so it is destroyed before
    // them.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        std::string line = ToStd(form_.LblVersion->text());
        // Ticks outside the download are ignored; the counter measures how often the UI thread
        // came round while the progress text was up.
        if (!StartsWith(line, "Downloading version 1.0.32.0: ")) return;
        shown.insert(line);
        ++ticksWhileDownloading;
    });
    timer.start(10);
    Show(stage.settings);
    ASSERT_TRUE(Until([&] { return dialogs_.boxes.size() == 2; }));
    // A download on the UI thread would hold back the timer. At one tick per 10 ms, five in three
    // seconds is a low bar that a loaded machine still clears.
    EXPECT_GE(ticksWhileDownloading, 5);
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const std::string& line) {
        return !EndsWith(line, ": 100%");
    })) << "figures on the way";
    // The progress text has given way to the normal version line by the time the updater box is
    // up.
    EXPECT_EQ(form_.LblVersion->text(), VersionLine());
    EXPECT_EQ(dialogs_.boxes[1].text, "Updater not found: " + stage.ProgramPath("updater"));
    EXPECT_TRUE(form_.isVisible());
}

// A release found while a conversion runs is offered once the run has ended: a box opened in
// the middle of it would hold up the reading of ffmpeg's output, and Stop with it.
TEST_F(StartupTask, TheReleasePromptWaitsForARunningConversion) {
    Stage stage;
    WriteFile(stage.ProgramPath("ffmpeg"), "ffmpeg");
    fs::create_directory(stage.ProgramPath("vlc"));
    stage.Publish("version.json", stage.Release("1.0.32.0", "new program").dump());
    test::VendorReply late;
    // The answer about the release comes 300 ms late and the conversion takes three seconds, so
    // the release is found in the middle of the run.
    late.delayMs = 300;
    stage.server.Answer("/update/version.json", late);
    test::FakeFFmpeg ffmpeg;
    ffmpeg.SetSlow(30);  // three seconds
    TempFolder dir("run");
    WriteFile(dir / "in.ts", "x");
    form_.EdtInput->setText(ToQt(dir / "in.ts"));
    form_.EdtOutput->setText(ToQt(dir.Path().string()));
    std::vector<bool> childRunning;
    // Notes at each box whether the converter is still running. Two times false means that neither
    // the completion box nor the prompt was opened during the run.
    dialogs_.atBox = [&] { childRunning.push_back(ffmpeg.Running()); };
    dialogs_.answers = {kOk, kNo};
    Show(stage.settings);
    ASSERT_TRUE(Until([&] { return form_.BtnConvert->isEnabled(); }));
    form_.BtnConvert->click();

    ASSERT_TRUE(Until([&] { return dialogs_.boxes.size() == 2; }));
    EXPECT_EQ(dialogs_.boxes[0].text, "Conversion complete!\r\n" + dir / "in.mp4");
    EXPECT_TRUE(StartsWith(dialogs_.boxes[1].text, "A new version is available:"))
        << dialogs_.boxes[1].text;
    EXPECT_EQ(childRunning, (std::vector<bool>{false, false}));
    EXPECT_EQ(stage.server.CountOf("/update/version.json"), 1);
    EXPECT_TRUE(form_.isVisible());
}

}  // namespace
}  // namespace velmora
