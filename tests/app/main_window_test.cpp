// The main window: its design, its handlers, and conversions driven through it with the real
// ffmpeg on generated media.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <map>

#include "app/Umain.h"
#include "app/cli/CommandLine.h"
#include "app/uHeaders.h"
#include "app/uTracks.h"
#include "clip/window/uClip.h"
#include "feedback/window/uFeedback.h"
#include "ffmpeg/PartFile.h"
#include "playlist/Mirror.h"
#include "tests/playlist/PlaylistMedia.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VendorServer.h"
#include "tests/support/WindowTestSupport.h"
#include "ui/QtDialogs.h"
#include "ui/QtText.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using test::FakeFFmpeg;
using test::MediaDuration;
using test::NoFFmpeg;
using test::RealFFmpegOnPath;
using test::RecordingDialogs;
using test::SampleMedia;
using test::ScopedEnv;
using test::TempFolder;
using test::WriteFile;

// Drives the real window through its controls and reads back what the user would see: captions,
// enabled states, the status label and the message boxes. The window is built on recording
// dialogs, so a box or picker is answered from a prepared list and kept for the test to compare. A
// typical test calls Show(), fills the edit boxes, clicks a button, calls WaitForTheRun() and then
// checks Status() and LastBox(). The fixtures further down add a slow fake ffmpeg or the real one
// to the same window.
class MainWindow : public ::testing::Test {
protected:
    // One round of events follows show(), because part of what the window does on opening is
    // posted rather than done inside show(). Tests read the boxes and captions after this call.
    void Show() {
        form_.show();
        QCoreApplication::processEvents();
    }
    std::string Status() const { return ToStd(form_.LblStatus->text()); }
    // Precondition: at least one box was recorded, since back() of an empty vector is undefined.
    // Tests that may get no box assert on the size of `boxes` first.
    const MessageRequest& LastBox() const { return dialogs_.boxes.back(); }
    // Takes the window's events while the action started last runs (Stop works only then).
    void WaitForTheRun() {
        // Stop is enabled while an action runs, so its turning disabled marks the end. If the
        // click before started nothing, the condition holds at once and the call returns. The
        // limit is 120000 ms, two minutes; passing it fails the test but lets it go on to its
        // other checks.
        EXPECT_TRUE(
            test::ProcessEventsUntil([this] { return !form_.BtnStop->isEnabled(); }, 120000));
    }

    // Must stand before form_: members are built in this order and destroyed in reverse, and the
    // window is constructed with a reference to these dialogs.
    RecordingDialogs dialogs_;
    TForm2 form_{dialogs_};
};

TEST_F(MainWindow, ControlsStandWhereDesigned) {
    // Each row gives a control, the parent it must have, its text and its place. Places are
    // relative to the parent, which is why the numbers of different panels overlap. For example
    // Tracks... ends at 607 + 145 = 752 within pnlSingle, leaving 8 pixels before Headers... at
    // 760.
    test::ExpectDesign({
        {form_.pnlSingle, &form_, nullptr, QRect(8, 8, 917, 225)},
        {form_.EdtInput, form_.pnlSingle, "", QRect(12, 38, 740, 23)},
        {form_.BtnBrowse, form_.pnlSingle, "Browse...", QRect(760, 38, 145, 28)},
        {form_.EdtOutput, form_.pnlSingle, nullptr, QRect(12, 80, 740, 23)},
        {form_.BtnOutput, form_.pnlSingle, "Output dir...", QRect(760, 80, 145, 28)},
        {form_.ChkFast, form_.pnlSingle, "Fast mode (stream copy, no re-encode, recommended)",
         QRect(12, 120, 760, 24)},
        {form_.BtnConvert, form_.pnlSingle, "Convert single", QRect(12, 152, 893, 40)},
        {form_.pnlBatch, &form_, nullptr, QRect(8, 256, 917, 217)},
        {form_.EdtRoot, form_.pnlBatch, "", QRect(12, 38, 740, 23)},
        {form_.BtnRoot, form_.pnlBatch, "Root...", QRect(760, 38, 145, 28)},
        {form_.BtnBatch, form_.pnlBatch, "Batch Convert ", QRect(12, 80, 893, 40)},
        {form_.ProgressBar1, form_.pnlBatch, nullptr, QRect(12, 140, 793, 18)},
        {form_.BtnStop, form_.pnlBatch, "Stop", QRect(813, 135, 92, 28)},
        {form_.Panel2, &form_, nullptr, QRect(8, 488, 917, 89)},
        {form_.BtnClip, form_.Panel2, "Edit MP4", QRect(760, 33, 145, 32)},
        {form_.Panel1, &form_, nullptr, QRect(8, 587, 913, 127)},
        {form_.BtnFeedback, form_.Panel1, "Feedback", QRect(762, 22, 143, 28)},
        {form_.BtnHeaders, form_.pnlSingle, "Headers...", QRect(760, 7, 145, 28)},
        {form_.BtnTracks, form_.pnlSingle, "Tracks...", QRect(607, 7, 145, 28)},
        {form_.LblInput, form_.pnlSingle,
         "M3U8 URL (local file path or http(s) link):", QPoint(12, 16)},
        {form_.LblRoot, form_.pnlBatch, "Root folder (batch scan all subfolders):", QPoint(12, 16)},
        {form_.LblStatus, form_.Panel1, "Ready", QPoint(12, 20)},
    });
    // Both controls sit in Panel1, so their x coordinates can be compared directly.
    EXPECT_LT(form_.LblStatus->geometry().right(), form_.BtnFeedback->x())
        << "a long status text never runs under the Feedback button";
    // With its width bounded by the button, a long status has to continue on a further line.
    EXPECT_TRUE(form_.LblStatus->wordWrap());
    EXPECT_TRUE(form_.ChkFast->isChecked());
    // The size follows from the panels and a margin of 8: 8 + 917 + 8 = 933 across, and Panel1's
    // lower edge at 587 + 127 = 714 plus 8 gives 722 down. Moving a panel means changing this too.
    EXPECT_EQ(form_.size(), QSize(933, 722));
    EXPECT_EQ(form_.font().pointSize(), 9);
    EXPECT_EQ(form_.LblVersion->size(), QSize(893, 15));
    EXPECT_EQ(form_.pnlBatch->palette().color(QPalette::Window), QColor(0xA6, 0xCA, 0xF0));
    EXPECT_EQ(form_.Panel1->palette().color(QPalette::Window), QColor(Qt::red));
    EXPECT_EQ(form_.Panel2->palette().color(QPalette::Window), QColor(Qt::red));
    EXPECT_EQ(ToStd(form_.windowTitle()), "Orvanta");
    EXPECT_FALSE(form_.BtnStop->isEnabled()) << "Stop only while an action runs";
}

TEST_F(MainWindow, ShowingFillsOutputCaptionVersionAndIcons) {
    TempFolder home("home");
    // The window was already constructed with the fixture when these variables change, so the test
    // also requires that the home folder is looked up on showing and not in the constructor.
    // Without the redirection the result would depend on the account that runs the test.
    ScopedEnv homeEnv("HOME", home.Path().string());
    ScopedEnv xdg("XDG_CONFIG_HOME", home / "config");
    Show();
    EXPECT_EQ(ToStd(form_.EdtOutput->text()), home / "Documents");
    EXPECT_EQ(ToStd(form_.windowTitle()), "Orvanta  v1.0.1.0");
    std::string version = ToStd(form_.LblVersion->text());
    EXPECT_EQ(version.substr(version.size() - 10), "  v1.0.1.0");
    EXPECT_NE(version.find("Velmora"), std::string::npos);
    // The icon is checked after a further round of events, so it may arrive later than the texts
    // above.
    QCoreApplication::processEvents();
    EXPECT_FALSE(form_.windowIcon().isNull());
    EXPECT_EQ(form_.windowIcon().availableSizes().size(), 2);
}

TEST_F(MainWindow, OpensWithTheInputBoxFocusedSoTypingGoesThere) {
    Show();
    // focusWidget() reports a widget only while a window of the application is active. Activating
    // it here keeps the test from depending on a window manager to do so.
    QApplication::setActiveWindow(&form_);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), form_.EdtInput);
    // Keys as the window receives them from the screen, not aimed at a control.
    for (char key : std::string("http://a")) QTest::keyClick(form_.windowHandle(), key);
    EXPECT_EQ(ToStd(form_.EdtInput->text()), "http://a");
    EXPECT_EQ(ToStd(form_.BtnConvert->text()), "Download / Convert");
}

TEST_F(MainWindow, TheTabChainRunsThroughThePanelsInOrder) {
    std::vector<std::string> chain;
    // The focus chain is a ring that leads back to the window, which ends the loop. It also holds
    // labels and panels, so controls that do not take Tab are filtered out. Disabled controls stay
    // in the list, which lets the whole order be checked without opening the window.
    for (QWidget* next = form_.nextInFocusChain(); next != &form_; next = next->nextInFocusChain())
        if (next->focusPolicy() & Qt::TabFocus) chain.push_back(ToStd(next->objectName()));
    EXPECT_EQ(chain, (std::vector<std::string>{"EdtInput", "BtnBrowse", "BtnTracks", "BtnHeaders",
                                               "EdtOutput", "BtnOutput", "ChkFast", "BtnConvert",
                                               "EdtRoot", "BtnRoot", "BtnBatch", "BtnStop",
                                               "BtnFeedback", "BtnClip"}));
    // Tab from the input box, as pressed, skips the disabled controls.
    Show();
    // The window opens with EdtInput focused, so the first Tab must land on the second entry of
    // the chain above.
    QApplication::setActiveWindow(&form_);
    QCoreApplication::processEvents();
    for (QWidget* next : std::vector<QWidget*>{form_.BtnBrowse, form_.BtnTracks, form_.BtnHeaders,
                                               form_.EdtOutput}) {
        // The key goes to the native window and not to a chosen control, leaving Qt to find the
        // focused widget and move on from it.
        QTest::keyClick(form_.windowHandle(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << ToStd(next->objectName());
    }
}

TEST_F(MainWindow, OutputTypedBeforeShowingIsKept) {
    // Showing fills in a default output folder; text that is there before must win over it, so the
    // order of these two lines is the point of the test.
    form_.EdtOutput->setText("/somewhere/else");
    Show();
    EXPECT_EQ(ToStd(form_.EdtOutput->text()), "/somewhere/else");
}

TEST_F(MainWindow, AddressTypedSwitchesCaptionAndStatus) {
    // An ffmpeg has to be found here. Without one the status would be the "not found" text and
    // Convert would stay disabled whatever is typed.
    FakeFFmpeg ffmpeg;
    Show();
    // The bare scheme is enough to count as an address: the caption, the status and the button
    // change before any host is typed.
    QTest::keyClicks(form_.EdtInput, "http://");
    EXPECT_EQ(ToStd(form_.BtnConvert->text()), "Download / Convert");
    EXPECT_EQ(Status(), "URL detected: download stream then convert to MP4");
    EXPECT_TRUE(form_.BtnConvert->isEnabled());
    // Leading blanks and capital letters must not hide an address.
    form_.EdtInput->setText("  HTTPS://x");
    EXPECT_EQ(ToStd(form_.BtnConvert->text()), "Download / Convert");
    form_.EdtInput->clear();
    // Once the box has been edited, the caption for no address is "Convert". The designed "Convert
    // single" stands just until the first edit.
    EXPECT_EQ(ToStd(form_.BtnConvert->text()), "Convert");
    EXPECT_EQ(Status(), "Ready");
    EXPECT_FALSE(form_.BtnConvert->isEnabled());
}

TEST_F(MainWindow, ButtonsFollowTheBoxes) {
    FakeFFmpeg ffmpeg;
    TempFolder dir("boxes");
    WriteFile(dir / "in.ts", "x");
    Show();
    EXPECT_FALSE(form_.BtnConvert->isEnabled());
    EXPECT_FALSE(form_.BtnBatch->isEnabled());
    // For a local path Convert depends on the file being there, so the path of a missing file
    // leaves the button disabled while the same folder's existing file enables it.
    form_.EdtInput->setText(ToQt(dir / "missing.ts"));
    EXPECT_FALSE(form_.BtnConvert->isEnabled());
    form_.EdtInput->setText(ToQt(dir / "in.ts"));
    EXPECT_TRUE(form_.BtnConvert->isEnabled());
    form_.EdtRoot->setText(ToQt(dir.Path().string()));
    EXPECT_TRUE(form_.BtnBatch->isEnabled());
    // The batch needs a folder. A path that exists but names a file must disable the button again.
    form_.EdtRoot->setText(ToQt(dir / "in.ts"));
    EXPECT_FALSE(form_.BtnBatch->isEnabled());
}

TEST_F(MainWindow, WithoutFFmpegEveryEditSaysSo) {
    NoFFmpeg none;
    TempFolder dir("boxes");
    WriteFile(dir / "in.ts", "x");
    Show();
    const std::string disabled = "ffmpeg not found - Convert/Batch are disabled";
    EXPECT_EQ(Status(), disabled);
    form_.EdtInput->setText(ToQt(dir / "in.ts"));
    EXPECT_EQ(Status(), disabled);
    EXPECT_FALSE(form_.BtnConvert->isEnabled());
    // Overwrites the status by hand, so the check below can pass only if the edit of the root box
    // writes the text anew.
    form_.LblStatus->setText("something else");
    form_.EdtRoot->setText(ToQt(dir.Path().string()));
    EXPECT_EQ(Status(), disabled);
    EXPECT_FALSE(form_.BtnBatch->isEnabled());
}

TEST_F(MainWindow, FFmpegArrivingLaterEnablesTheButtonsAtTheNextUpdate) {
    NoFFmpeg none;
    TempFolder dir("boxes");
    WriteFile(dir / "in.ts", "x");
    Show();
    form_.EdtInput->setText(ToQt(dir / "in.ts"));
    EXPECT_FALSE(form_.BtnConvert->isEnabled());
    // Declared after `none`, and therefore undone before it. No box is edited from here on, so the
    // button can change only through the call below, which has to look for ffmpeg again instead of
    // keeping the answer from when the window opened.
    FakeFFmpeg ffmpeg;
    form_.UpdateButtons();
    EXPECT_TRUE(form_.BtnConvert->isEnabled());
}

TEST_F(MainWindow, EnterRunsTheActionEvenWhileConvertIsDisabled) {
    FakeFFmpeg ffmpeg;
    // Makes the fake ffmpeg exit with 1, the code that the box below must name.
    ffmpeg.SetCodes({1});
    TempFolder out("out");
    Show();
    form_.EdtOutput->setText(ToQt(out.Path().string()));
    form_.EdtInput->setText(ToQt(out / "missing.ts"));
    ASSERT_FALSE(form_.BtnConvert->isEnabled());
    // Sent to the edit box with Ctrl and Shift held: Enter has to start the action whatever
    // modifiers come with it, and although the button is disabled for a missing file.
    QTest::keyClick(form_.EdtInput, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    WaitForTheRun();
    // One key press leads to two ffmpeg runs when the first one fails, yet to a single box at the
    // end.
    EXPECT_EQ(ffmpeg.Runs().size(), 2u);
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(LastBox().text, "Conversion failed (exit=1). Please check the URL");
    EXPECT_EQ(ToStd(form_.EdtInput->text()), out / "missing.ts") << "the key is swallowed";
}

// A local conversion fills the bar before its box; a remote one once its box is closed.
TEST_F(MainWindow, TheBarFillsBeforeALocalBoxAndAfterARemoteOne) {
    FakeFFmpeg ffmpeg;
    TempFolder in("bar in"), out("bar out");
    WriteFile(in / "clip.ts", "x");
    Show();
    form_.EdtOutput->setText(ToQt(out.Path().string()));
    const QProgressBar& bar = *form_.ProgressBar1;
    // A busy bar has a range of 0 to 0, for which comparing value and maximum alone could hold, so
    // a positive maximum is required as well.
    auto full = [&bar] { return bar.maximum() > 0 && bar.value() == bar.maximum(); };
    struct Row {
        const char* name;
        std::string input;
        std::string output;
        bool fullUnderTheBox;
    } rows[] = {{"local", in / "clip.ts", out / "clip.mp4", true},
                {"remote", "http://127.0.0.1:9/live.m3u8", out / "output.mp4", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts as the opposite of what the row expects. If no box came up and the callback did
        // not run, the comparison below would fail instead of passing by chance.
        bool fullUnderTheBox = !row.fullUnderTheBox;
        // Runs while the box is open, the one moment at which the local and the remote conversion
        // differ. Once the box is closed both must show a full bar.
        dialogs_.whileShown = [&] { fullUnderTheBox = full(); };
        dialogs_.boxes.clear();
        form_.EdtInput->setText(ToQt(row.input));
        QTest::mouseClick(form_.BtnConvert, Qt::LeftButton);
        WaitForTheRun();
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        EXPECT_EQ(LastBox().text, "Conversion complete!\r\n" + row.output);
        EXPECT_EQ(fullUnderTheBox, row.fullUnderTheBox);
        EXPECT_TRUE(full()) << "full once the box is closed";
    }
}

TEST_F(MainWindow, AFileNameThatIsNotUtf8IsConvertedAsItIsSpelled) {
    FakeFFmpeg ffmpeg;
    TempFolder dir("bytes");
    // The byte 0xFF cannot occur in valid UTF-8. In the file name below it is written in octal,
    // \377, which is the same byte.
    fs::create_directory(dir.Path() / "sub\xff");
    const std::string input = (dir.Path() / "sub\xff" / "bad\377.ts").string();
    WriteFile(input, "x");
    Show();
    form_.EdtOutput->setText(ToQt((dir.Path() / "sub\xff").string()));
    // The box shows replacement characters where the bytes are not UTF-8.
    form_.EdtInput->setText(ToQt(input));
    // Makes sure that the case is a real one: the text read back is no longer the path. The
    // conversion can therefore succeed only if the window gets at the original bytes by some other
    // way than reading the visible text.
    ASSERT_NE(ToStd(form_.EdtInput->text()), input);
    ASSERT_TRUE(form_.BtnConvert->isEnabled());
    QTest::mouseClick(form_.BtnConvert, Qt::LeftButton);
    WaitForTheRun();
    ASSERT_EQ(ffmpeg.Runs().size(), 1u);
    EXPECT_NE(std::find(ffmpeg.Runs()[0].args.begin(), ffmpeg.Runs()[0].args.end(), input),
              ffmpeg.Runs()[0].args.end());
    // ffmpeg is given the part file's path as its last argument, not the final name. The folder
    // and the file name in it must keep their odd bytes too.
    EXPECT_EQ(ffmpeg.Runs()[0].args.back(),
              PartPath((dir.Path() / "sub\xff" / "bad\377.mp4").string()));
    EXPECT_EQ(LastBox().kind, MsgKind::Information) << LastBox().text;
}

TEST_F(MainWindow, PickersFillTheBoxes) {
    FakeFFmpeg ffmpeg;
    TempFolder dir("pick");
    WriteFile(dir / "in.m3u8", "x");
    Show();
    // Picker answers are prepared before the click that uses them, because the picker is asked
    // inside the click.
    dialogs_.files = {dir / "in.m3u8"};
    QTest::mouseClick(form_.BtnBrowse, Qt::LeftButton);
    ASSERT_EQ(dialogs_.fileRequests.size(), 1u);
    EXPECT_EQ(dialogs_.fileRequests[0].title, "Select M3U8 file");
    EXPECT_EQ(dialogs_.fileRequests[0].filter,
              "M3U8 files (*.m3u8);;TS files (*.ts);;All files (*)");
    EXPECT_EQ(ToStd(form_.EdtInput->text()), dir / "in.m3u8");
    EXPECT_EQ(ToStd(form_.BtnConvert->text()), "Convert");
    EXPECT_TRUE(form_.BtnConvert->isEnabled());

    // Three answers for the three clicks below, used in order: the output folder, the root folder,
    // and an empty optional that stands for Cancel. The last one must leave the root box as the
    // second click filled it.
    dialogs_.folders = {dir / "out", dir.Path().string(), std::nullopt};
    QTest::mouseClick(form_.BtnOutput, Qt::LeftButton);
    QTest::mouseClick(form_.BtnRoot, Qt::LeftButton);
    QTest::mouseClick(form_.BtnRoot, Qt::LeftButton);
    EXPECT_EQ(dialogs_.pickerTitles,
              (std::vector<std::string>{"Select output directory", "Select batch root folder",
                                        "Select batch root folder"}));
    EXPECT_EQ(ToStd(form_.EdtOutput->text()), dir / "out");
    EXPECT_EQ(ToStd(form_.EdtRoot->text()), dir.Path().string()) << "cancel changes nothing";
    EXPECT_TRUE(form_.BtnBatch->isEnabled());
}

TEST_F(MainWindow, ProgressBarHoldsPositionsWithinItsRange) {
    FakeFFmpeg ffmpeg;
    TempFolder root("root");
    // Two subfolders with a local.ts each, so that the batch has two items to advance through.
    for (const char* sub : {"a", "b"}) {
        fs::create_directory(root.Path() / sub);
        WriteFile(root.Path() / sub / "local.ts", "x");
    }
    WriteFile(root / "in.ts", "x");
    Show();
    form_.EdtOutput->setText(ToQt(root.Path().string()));
    form_.EdtRoot->setText(ToQt(root.Path().string()));
    QTest::mouseClick(form_.BtnBatch, Qt::LeftButton);
    WaitForTheRun();
    // Guards the next comparison: with a range of 0 to 0 the bar would be busy, not full.
    EXPECT_GT(form_.ProgressBar1->maximum(), 0);
    EXPECT_EQ(form_.ProgressBar1->value(), form_.ProgressBar1->maximum()) << "full after a batch";
    form_.EdtInput->setText(ToQt(root / "in.ts"));
    QTest::mouseClick(form_.BtnConvert, Qt::LeftButton);
    WaitForTheRun();
    EXPECT_EQ(form_.ProgressBar1->value(), form_.ProgressBar1->maximum())
        << "full after a single conversion";
}

// Long runs with a slow fake ffmpeg: the window lives while they run, and they can be stopped.
class LongRun : public MainWindow {
protected:
    // Fills the input, output and root boxes, so that Convert and Batch are both ready and a test
    // just picks the one to click. The fake ffmpeg must be in place before the window is shown and
    // its buttons are worked out.
    void SetUp() override {
        // The argument counts tenths of a second: 600 makes a run of 60 seconds, and the 20 used
        // by some tests makes one of 2 seconds.
        ffmpeg_.SetSlow(600);  // a minute, unless stopped
        WriteFile(in_ / "a.ts", "x");
        fs::create_directory(root_.Path() / "one");
        WriteFile(root_.Path() / "one/local.ts", "x");
        Show();
        form_.EdtOutput->setText(ToQt(out_.Path().string()));
        form_.EdtInput->setText(ToQt(in_ / "a.ts"));
        form_.EdtRoot->setText(ToQt(root_.Path().string()));
    }
    // Calls `step` every 20 ms while the UI thread takes events (also inside a running action),
    // until it returns true.
    void Every20Ms(std::function<bool()> step) {
        // The window owns the timer, so one whose step never returns true fires until the window
        // is destroyed. Locals that a step captures by reference must outlive the last time events
        // are taken. deleteLater is used because the timer is still sending its signal when the
        // step returns; deleting it there would destroy the running callback.
        auto* timer = new QTimer(&form_);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
            if (step()) timer->deleteLater();
        });
        timer->start(20);
    }
    // Clicks Convert and, once ffmpeg has shown progress, calls `during` once.
    void ConvertAnd(std::function<void()> during) {
        // A maximum of 0 means that the bar is still busy and no figure has come. The first value
        // above 0 proves that the child is working, which is the state the callers want to act in.
        Every20Ms([this, during] {
            if (form_.ProgressBar1->maximum() == 0 || form_.ProgressBar1->value() <= 0)
                return false;
            during();
            return true;
        });
        // Clicked after the timer is set up, since the action may take events inside the click
        // itself. Set up afterwards, the timer could miss the run.
        QTest::mouseClick(form_.BtnConvert, Qt::LeftButton);
        WaitForTheRun();
    }

    FakeFFmpeg ffmpeg_;
    TempFolder in_{"long in"};
    TempFolder out_{"long out"};
    TempFolder root_{"long root"};
};

TEST_F(LongRun, TheWindowPaintsAndTheBarAdvancesWhileFFmpegRuns) {
    ffmpeg_.SetSlow(20);  // 2 s
    // Counts the paint events of the bar. Returning false passes each event on, so the bar is
    // still painted. The counter is a local QObject, and Qt drops an event filter when its object
    // is destroyed, so nothing has to be removed at the end.
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::Paint;
            return false;
        }
    } paints;
    form_.ProgressBar1->installEventFilter(&paints);
    std::vector<int> values;
    std::vector<std::string> titles;
    bool stopEnabled = false;
    bool busy = false;
    // Takes a sample at each tick and returns false throughout, so it goes on for the whole run.
    // The checks below work on the samples, not on the window's final state alone.
    Every20Ms([&] {
        // Busy (a range of 0 to 0) until ffmpeg's first figure.
        if (form_.ProgressBar1->maximum() == 0)
            busy = true;
        else
            values.push_back(form_.ProgressBar1->value());
        titles.push_back(ToStd(form_.windowTitle()));
        stopEnabled = stopEnabled || form_.BtnStop->isEnabled();
        return false;
    });
    QTest::mouseClick(form_.BtnConvert, Qt::LeftButton);
    WaitForTheRun();
    EXPECT_EQ(Status(), "Conversion complete: " + out_ / "a.mp4");
    // A run of 2 seconds sampled every 20 ms gives about 100 ticks, less those in which the bar is
    // busy. Asking for more than 50 leaves room for a loaded machine, while a blocked UI thread
    // would give hardly any.
    EXPECT_GT(values.size(), 50u) << "timers ran while the child did";
    // Equal neighbours are allowed, as several ticks fall within one step; a step backwards is
    // not.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_GT(std::count_if(values.begin(), values.end(),
                            [&](int v) { return v > 0 && v < form_.ProgressBar1->maximum(); }),
              10)
        << "the bar advanced in steps";
    EXPECT_GT(paints.count, 10) << "the bar was painted while the child ran";
    EXPECT_TRUE(stopEnabled);
    EXPECT_TRUE(busy) << "the bar moved before the first figure came";
    EXPECT_FALSE(form_.BtnStop->isEnabled());
    // It is enough that this title stood at one tick. It puts the percentage, the time left and
    // the speed in front of the usual caption.
    EXPECT_NE(std::find(titles.begin(), titles.end(), "50% - 0:03 left - 2.0x - Orvanta  v1.0.1.0"),
              titles.end());
    EXPECT_EQ(ToStd(form_.windowTitle()), "Orvanta  v1.0.1.0") << "the title is restored";
    EXPECT_FALSE(form_.ProgressBar1->isTextVisible());
}

TEST_F(LongRun, StopAndEscEndTheChildAtOnceAndLeaveNoMp4) {
    struct Row {
        const char* name;
        std::function<void(TForm2&)> stop;
    } rows[] = {
        {"Stop", [](TForm2& form) { QTest::mouseClick(form.BtnStop, Qt::LeftButton); }},
        {"Esc in the input box",
         [](TForm2& form) { QTest::keyClick(form.EdtInput, Qt::Key_Escape); }},
    };
    // The second row also shows that a stopped window can start a new run with the same boxes.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dialogs_.boxes.clear();
        // Started right after the stop action and read once ConvertAnd has seen the run end. It
        // thus measures how long the child took to go, not how long it ran.
        QElapsedTimer sinceStop;
        ConvertAnd([&] {
            row.stop(form_);
            sinceStop.start();
        });
        // Before SIGTERM would come: the child ended on Stop's first step, however busy the
        // machine.
        EXPECT_LT(sinceStop.elapsed(), platform::kStopTermMs) << "the child ended on q";
        // Stopping is not a failure: the child is gone, the status says so, no box comes up and
        // the output folder holds no MP4 from the unfinished run.
        EXPECT_FALSE(ffmpeg_.Running());
        EXPECT_EQ(Status(), "Stopped");
        EXPECT_TRUE(dialogs_.boxes.empty());
        EXPECT_FALSE(fs::exists(out_ / "a.mp4"));
        EXPECT_FALSE(form_.BtnStop->isEnabled());
    }
}

TEST_F(LongRun, ClicksOfAnotherActionAreRefusedWithAText) {
    std::string during;
    // Tries all three ways of starting an action during a run: the batch button, Enter in the
    // input box, and Convert again. The controls that do not start anything, fast mode and the
    // output box, must still react.
    ConvertAnd([&] {
        QTest::mouseClick(form_.BtnBatch, Qt::LeftButton);
        QTest::keyClick(form_.EdtInput, Qt::Key_Return);
        QTest::mouseClick(form_.BtnConvert, Qt::LeftButton);
        // Read before Stop is clicked, since stopping writes its own status over the refusal.
        during = Status();
        form_.ChkFast->setChecked(false);
        QTest::keyClicks(form_.EdtOutput, "x");
        QTest::mouseClick(form_.BtnStop, Qt::LeftButton);
    });
    EXPECT_EQ(during, "A conversion is running - press Stop to end it");
    // The fake ffmpeg logs each start, so one entry proves that no refused click was queued and
    // carried out after the run.
    EXPECT_EQ(ffmpeg_.Runs().size(), 1u) << "nothing else started";
    EXPECT_FALSE(form_.ChkFast->isChecked()) << "fast mode can be changed during a run";
    EXPECT_EQ(ToStd(form_.EdtOutput->text()), out_.Path().string() + "x");
}

TEST_F(LongRun, ABatchStoppedDuringItsSecondItemReportsOneOfThree) {
    ffmpeg_.SetSlow(600, "quits", 2);
    // Together with the folder "one" from SetUp this makes three items, so each takes a third of
    // the bar.
    for (const char* name : {"two", "three"}) {
        fs::create_directory(root_.Path() / name);
        WriteFile(root_.Path() / name / "local.ts", "x");
    }
    // Stopped once the first item has ended (the bar's first third) while a slow one runs; with
    // items side by side the third may have started too.
    std::size_t runsAtStop = 0;  // logged by then
    Every20Ms([&] {
        // Integer division rounds down, so a bar standing at one third passes: with a maximum of
        // 100 the mark is 33. The other two conditions make sure that a second run has been logged
        // and that a child is alive to be stopped.
        const int third = form_.ProgressBar1->maximum() / 3;
        if (ffmpeg_.Runs().size() < 2 || !ffmpeg_.Running() || form_.ProgressBar1->value() < third)
            return false;
        runsAtStop = ffmpeg_.Runs().size();
        QTest::mouseClick(form_.BtnStop, Qt::LeftButton);
        return true;
    });
    QTest::mouseClick(form_.BtnBatch, Qt::LeftButton);
    WaitForTheRun();
    // The item that was finished counts as a success, the ones cut off or not begun do not, and
    // the total remains all three found.
    EXPECT_EQ(Status(), "Batch stopped: 1/3 succeeded, output: " + out_.Path().string());
    EXPECT_TRUE(dialogs_.boxes.empty());
    // The third item may have started before Stop (its run then logs itself a moment later);
    // none starts after it.
    EXPECT_LE(ffmpeg_.Runs().size(), 3u);
    EXPECT_GE(ffmpeg_.Runs().size(), runsAtStop);
}

TEST_F(LongRun, ClosingDuringARunAsksAndNoKeepsIt) {
    // Two seconds instead of a minute: after the answer No this run has to reach its own end.
    ffmpeg_.SetSlow(20);
    dialogs_.answers = {kNo};
    ConvertAnd([&] { form_.close(); });
    // The first box is the question on closing, the second the report of the finished run.
    ASSERT_EQ(dialogs_.boxes.size(), 2u);
    EXPECT_EQ(dialogs_.boxes[0].kind, MsgKind::Confirmation);
    EXPECT_EQ(dialogs_.boxes[0].text, "A conversion is running. Stop it and quit?");
    EXPECT_EQ(dialogs_.boxes[0].buttons, kYes | kNo);
    EXPECT_EQ(LastBox().text, "Conversion complete!\r\n" + out_ / "a.mp4") << "the run went on";
    // Takes the pending events before looking, so that a close that was merely put off would show
    // up here.
    QCoreApplication::processEvents();
    EXPECT_TRUE(form_.isVisible());
}

TEST_F(LongRun, ClosingDuringARunWithYesStopsAndCloses) {
    dialogs_.answers = {kYes};
    ConvertAnd([&] { form_.close(); });
    EXPECT_EQ(Status(), "Stopped");
    EXPECT_FALSE(ffmpeg_.Running());
    // The question is the only box; the run that it stopped does not report a result.
    EXPECT_EQ(dialogs_.boxes.size(), 1u);
    // The window may close some time after the run has ended, so up to 2 seconds of events are
    // allowed for it.
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return !form_.isVisible(); }, 2000));
}

// What the program does with its command line: the input lands in the box as if typed.
TEST(MainWindowCommandLine, InputFillsTheBoxAsIfTyped) {
    FakeFFmpeg ffmpeg;
    TempFolder dir("cmdline");
    WriteFile(dir / "my list.m3u8", "x");
    // The rows cover what the box, the caption, the status and Convert show for each kind of
    // input. A file address arrives as a plain path with %20 turned into a blank. A missing file
    // still lands in the box but leaves Convert disabled. Without input the designed caption
    // stays, because the box is not edited.
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string box;
        const char* caption;
        const char* status;
        bool convert;
    } rows[] = {
        {"https address",
         {"https://host/live/index.m3u8"},
         "https://host/live/index.m3u8",
         "Download / Convert",
         "URL detected: download stream then convert to MP4",
         true},
        {"local playlist", {dir / "my list.m3u8"}, dir / "my list.m3u8", "Convert", "Ready", true},
        {"file address",
         {"file://" + dir.Path().string() + "/my%20list.m3u8"},
         dir / "my list.m3u8",
         "Convert",
         "Ready",
         true},
        {"missing file", {dir / "gone.ts"}, dir / "gone.ts", "Convert", "Ready", false},
        {"no input", {}, "", "Convert single", "Ready", false},
    };
    for (const auto& row : rows) {
        CommandLine command = ParseCommandLine(row.args);
        ASSERT_EQ(command.action, CommandLine::Action::Start) << row.name;
        // New dialogs and a new window for each row, declared in the order the window needs, so
        // that no caption or status is left over from the row before.
        RecordingDialogs dialogs;
        TForm2 form(dialogs);
        form.show();
        // What the program does once its window is shown.
        if (!command.input.empty()) form.EdtInput->setText(ToQt(command.input));
        QCoreApplication::processEvents();
        EXPECT_EQ(ToStd(form.EdtInput->text()), row.box) << row.name;
        EXPECT_EQ(ToStd(form.BtnConvert->text()), row.caption) << row.name;
        EXPECT_EQ(ToStd(form.LblStatus->text()), row.status) << row.name;
        EXPECT_EQ(form.BtnConvert->isEnabled(), row.convert) << row.name;
        EXPECT_TRUE(dialogs.boxes.empty()) << row.name;
    }
}

// Where the main window and the clip window open. These tests also run on X servers of the
// sizes below (tests/app/CMakeLists.txt); on any other screen only the rule is checked.
struct Placement {
    QSize screen;
    QPoint main;
    QPoint clip;
};
// On the narrow screen 685 + 933 = 1618 is past 1600, so the main window starts at 1600 - 933 =
// 667; the clip window, with 829 + 857 = 1686, starts at 743. The vertical position is kept, as
// 164 + 722 = 886 fits into 900. The figures take the window's size as the space it needs, without
// a frame around it.
const Placement kPlacements[] = {
    // Too narrow for either design (685 + 933, 829 + 857): moved left onto the screen.
    {{1600, 900}, {1600 - 933, 164}, {1600 - 857, 0}},
    // Room for both: where designed.
    {{1920, 1200}, {685, 164}, {829, 0}},
};

// The window's frame lies within the screen's available area, or starts at its edge where the
// window is larger than the area.
void ExpectOnScreen(const QWidget& window, const QRect& area) {
    SCOPED_TRACE(ToStd(window.objectName()));
    // The frame's rectangle includes the title bar and borders where there are some, which
    // geometry() would leave out.
    const QRect frame = window.frameGeometry();
    // Width and height are judged apart, since a window may fit one way and not the other. QRect's
    // right and bottom are the last pixel inside, so comparing them with "not greater" lets a
    // window touch the edge: an area 1600 wide from 0 has its right at 1599.
    if (frame.width() <= area.width()) {
        EXPECT_GE(frame.left(), area.left());
        EXPECT_LE(frame.right(), area.right());
    } else {
        EXPECT_EQ(frame.left(), area.left());
    }
    if (frame.height() <= area.height()) {
        EXPECT_GE(frame.top(), area.top());
        EXPECT_LE(frame.bottom(), area.bottom());
    } else {
        EXPECT_EQ(frame.top(), area.top());
    }
}

TEST(WindowPlacement, TheMainAndClipWindowsOpenOnTheScreen) {
    RecordingDialogs dialogs;
    TForm2 form(dialogs);
    form.SetUpdaterSettings({});
    form.show();
    // The position is read after the window system has really shown the window; before that it may
    // not be final.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    TClipForm clip(dialogs);
    clip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&clip));
    QCoreApplication::processEvents();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    SCOPED_TRACE(ToStd(QString("screen area %1x%2").arg(area.width()).arg(area.height())));
    ExpectOnScreen(form, area);
    ExpectOnScreen(clip, area);
    EXPECT_EQ(form.size(), QSize(933, 722)) << "moved, not shrunk";
    for (const Placement& row : kPlacements) {
        // The exact positions hold for the listed screen sizes alone. On any other, the rule
        // checked above has to do.
        if (row.screen != area.size()) continue;
        EXPECT_EQ(form.pos(), row.main);
        EXPECT_EQ(clip.pos(), row.clip);
        const QPushButton& convert = *form.BtnConvert;
        // The lower right corner of Convert is mapped to screen coordinates, because the button's
        // own rectangle is relative to the button.
        EXPECT_TRUE(area.contains(convert.mapToGlobal(convert.rect().bottomRight())))
            << "Convert can be reached";
    }
}

TEST(QtDialogs, ABoxStandsOverTheModalWindowThatIsOpen) {
    QWidget main;
    // The dialogs are given `main` as their parent, while the box is expected to belong to
    // `editor`. The open modal window must therefore take precedence over the parent that was set.
    QtDialogs dialogs(&main);
    QDialog editor(nullptr);
    QWidget* owner = nullptr;
    MsgButton answer = kNone;
    // The outer callback runs once the editor is open. It arms the inner one before asking,
    // because ShowMessage returns only when its box is answered and nothing after that call could
    // answer it. Closing the editor then ends exec() below.
    test::WhenModalOpens([&](QWidget*) {
        test::WhenModalOpens([&](QWidget* box) {
            owner = box->parentWidget();
            static_cast<QMessageBox*>(box)->button(QMessageBox::No)->click();
        });
        answer = dialogs.ShowMessage({MsgKind::Confirmation, "Sure?", kYes | kNo});
        editor.close();
    });
    editor.exec();
    EXPECT_EQ(owner, &editor);
    EXPECT_EQ(answer, kNo);
}

TEST(QtDialogs, LinesOfABoxStayWhole) {
    QWidget main;
    QtDialogs dialogs(&main);
    const QString longest = "Additional components needed by the program could not be downloaded:";
    int labelWidth = 0;
    int lineWidth = 0;
    test::WhenModalOpens([&](QWidget* box) {
        // "qt_msgbox_label" is the object name that Qt gives the text label inside a QMessageBox.
        // The widths are taken while the box is open, when its layout has been applied.
        auto* label = box->findChild<QLabel*>("qt_msgbox_label");
        ASSERT_NE(label, nullptr);
        labelWidth = label->contentsRect().width();
        lineWidth = label->fontMetrics().horizontalAdvance(longest);
        box->close();
    });
    dialogs.ShowMessage({MsgKind::Warning, ToStd(longest) + "\r\nshort", kOk});
    // The advance is the width the line needs when it is not broken. A label at least that wide
    // shows it in one piece.
    EXPECT_GE(labelWidth, lineWidth);
}

TEST(PlainTexts, AFileNameWithMarkupIsShownAsItStands) {
    FakeFFmpeg ffmpeg;
    TempFolder dir("markup");
    const std::string input = dir / "a<b>c.ts";
    const std::string output = dir / "a<b>c.mp4";
    WriteFile(input, "x");
    // Uses the real dialogs, since the text format of an actual label is what is being tested.
    // They have to exist before the window that is built on them, so the window is made their
    // parent afterwards.
    QtDialogs dialogs;
    TForm2 form(dialogs);
    dialogs.SetParent(&form);
    form.SetUpdaterSettings({});
    form.show();
    form.EdtOutput->setText(ToQt(dir.Path().string()));
    form.EdtInput->setText(ToQt(input));
    QString boxText;
    Qt::TextFormat boxFormat = Qt::AutoText;
    // Armed before the click, because the box comes up while the run is being waited for and has
    // to be closed for the run to end.
    test::WhenModalOpens([&](QWidget* box) {
        auto* label = box->findChild<QLabel*>("qt_msgbox_label");
        ASSERT_NE(label, nullptr);
        boxText = label->text();
        boxFormat = label->textFormat();
        box->close();
    });
    QTest::mouseClick(form.BtnConvert, Qt::LeftButton);
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return !form.BtnStop->isEnabled(); }, 60000));
    // Qt would read each of these texts as markup and show "a" and a bold "c.mp4".
    const QString status = ToQt("Conversion complete: " + output);
    // Checks the premise: this text is one that a label left to detect the format itself would
    // treat as markup. Without that, the test could pass whatever the format is.
    ASSERT_TRUE(Qt::mightBeRichText(status));
    // The message is written with a carriage return and line feed, as the recording dialogs see
    // it; the real box shows a plain line feed.
    EXPECT_EQ(boxText, ToQt("Conversion complete!\n" + output));
    EXPECT_EQ(boxFormat, Qt::PlainText);
    EXPECT_EQ(form.LblStatus->text(), status);
    EXPECT_EQ(form.LblStatus->textFormat(), Qt::PlainText);
}

TEST(PlainTexts, EveryLabelOfEveryWindowIsPlain) {
    RecordingDialogs dialogs;
    TForm2 main(dialogs);
    TClipForm clip(dialogs);
    TFormFeedback feedback(dialogs, [](const std::string&) { return Result<std::string>(""); });
    for (QWidget* window : std::initializer_list<QWidget*>{&main, &clip, &feedback}) {
        // findChildren searches all levels, so labels inside panels are covered too. The check
        // that the list is not empty keeps the loop below from passing with nothing to look at.
        const QList<QLabel*> labels = window->findChildren<QLabel*>();
        EXPECT_FALSE(labels.isEmpty());
        for (const QLabel* label : labels)
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << ToStd(label->objectName());
    }
}

// Conversions with the real ffmpeg, driven through the window.
class RealConversion : public MainWindow {
protected:
    // The real ffmpeg is a member of this fixture and thus in place by now, though the window of
    // the base class was constructed before it. It is showing the window that must find it.
    void SetUp() override {
        media_ = &SampleMedia();
        Show();
        form_.EdtOutput->setText(ToQt(out_.Path().string()));
    }
    void ConvertThroughWindow(const std::string& input) {
        form_.EdtInput->setText(ToQt(input));
        // A failing ASSERT leaves this helper, not the test that called it. It also tells a path
        // that was not accepted from a conversion that failed.
        ASSERT_TRUE(form_.BtnConvert->isEnabled());
        QTest::mouseClick(form_.BtnConvert, Qt::LeftButton);
        WaitForTheRun();
    }
    // Checks the box, the status and the file together. The length is compared with the sample
    // media, so this fits conversions of that sample and not of other inputs; 0.2 seconds are
    // allowed for frame and packet borders.
    void ExpectSuccess(const std::string& output) {
        ASSERT_FALSE(dialogs_.boxes.empty());
        EXPECT_EQ(LastBox().kind, MsgKind::Information);
        EXPECT_EQ(LastBox().text, "Conversion complete!\r\n" + output);
        EXPECT_EQ(Status(), "Conversion complete: " + output);
        EXPECT_NEAR(MediaDuration(output), media_->seconds, 0.2);
    }

    RealFFmpegOnPath ffmpeg_;
    const test::Media* media_ = nullptr;
    TempFolder out_{"real out"};
};

TEST_F(RealConversion, LocalPlaylist) {
    ConvertThroughWindow(media_->playlist.string());
    // A local input gives the output its own name with the ending mp4, placed in the output
    // folder.
    ExpectSuccess(out_ / "playlist.mp4");
}

TEST_F(RealConversion, TsFile) {
    ConvertThroughWindow(media_->ts.string());
    ExpectSuccess(out_ / "sample.mp4");
}

TEST_F(RealConversion, FastModeOffReEncodes) {
    // Fast mode is on in a new window, so a re-encode has to be asked for by clearing the box.
    form_.ChkFast->setChecked(false);
    ConvertThroughWindow(media_->mp4.string());
    ExpectSuccess(out_ / "sample.mp4");
}

TEST_F(RealConversion, AReEncodeShowsItsPercentRisingTo100) {
    form_.ChkFast->setChecked(false);
    std::vector<int> percents;
    // Collects a percentage at each change of the bar while its text is shown. The text is hidden
    // in a fast run, so an empty list would mean that the re-encode did not show its percentage.
    QObject::connect(form_.ProgressBar1, &QProgressBar::valueChanged, &form_, [&] {
        const QProgressBar& bar = *form_.ProgressBar1;
        // Busy (a range of 0 to 0) until ffmpeg's first figure.
        if (bar.isTextVisible() && bar.maximum() > 0)
            percents.push_back(bar.value() * 100 / bar.maximum());
    });
    ConvertThroughWindow(media_->mp4.string());
    ExpectSuccess(out_ / "sample.mp4");
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    // The integer division rounds down, so 100 is reached at the full maximum only: 199 of 200
    // would still give 99.
    EXPECT_EQ(percents.back(), 100);
}

TEST_F(RealConversion, ABoxHeldOpenDuringAReEncodeNeitherHoldsNorFreezesTheRun) {
    // Thirty seconds of 720p: the re-encode outlasts the box.
    TempFolder in("held in");
    const std::string input = in / "long.mp4";
    // Generates 30 seconds at 30 frames a second, 900 frames, with the quickest preset. Making the
    // input is thus short compared with encoding it again in the window.
    platform::ProcessRequest make;
    make.args = {test::RealFFmpeg(),
                 "-v",
                 "error",
                 "-f",
                 "lavfi",
                 "-i",
                 "testsrc2=size=1280x720:rate=30",
                 "-t",
                 "30",
                 "-c:v",
                 "libx264",
                 "-preset",
                 "ultrafast",
                 input};
    ASSERT_EQ(platform::RunChild(make), 0);
    form_.ChkFast->setChecked(false);
    // The question on closing stays open for five seconds, then is answered No; Stop follows.
    int before = -1, after = -1;
    bool runningAfterTheBox = false;
    QElapsedTimer sinceStop;
    // Answers the question on closing with No, so the run has to go on behind the box and
    // afterwards.
    dialogs_.answers = {kNo};
    dialogs_.whileShown = [&] {
        // `before` starts at -1 and is set the first time, so it also serves as the mark that the
        // question has been shown.
        if (before >= 0) return;  // the question alone; the run's own box is answered at once
        before = form_.ProgressBar1->value();
        // qWait takes events for its five seconds, as the loop of a real box does. The bar can
        // advance in that time only if the run is not tied to the box being closed.
        QTest::qWait(5000);
        after = form_.ProgressBar1->value();
    };
    auto* asker = new QTimer(&form_);
    QObject::connect(asker, &QTimer::timeout, asker, [&, asker] {
        if (form_.ProgressBar1->maximum() == 0 || form_.ProgressBar1->value() <= 0) return;
        // Stopped first: the box's own loop would fire it again.
        asker->stop();
        form_.close();
        // Read after close() has returned. If the run had ended behind the box, Stop would be
        // disabled and the time measured next would mean nothing.
        runningAfterTheBox = form_.BtnStop->isEnabled();
        sinceStop.start();
        QTest::mouseClick(form_.BtnStop, Qt::LeftButton);
    });
    // When the run ends, Stop is disabled.
    struct EndWatch : QObject {
        std::function<void()> onEnd;
        // EnabledChange is sent both when Stop is enabled at the start and when it is disabled at
        // the end, so the state is checked as well. Catching the event gives the moment of the end
        // itself, without the time that passes until the waiting code notices.
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::EnabledChange &&
                !static_cast<QWidget*>(watched)->isEnabled())
                onEnd();
            return false;
        }
    } endWatch;
    qint64 stoppedWithin = -1;
    // If the run ended before Stop was clicked, the clock is not yet valid and -1 is stored, which
    // the check for at least 0 below turns into a failure.
    endWatch.onEnd = [&] { stoppedWithin = sinceStop.isValid() ? sinceStop.elapsed() : -1; };
    form_.BtnStop->installEventFilter(&endWatch);
    // Started before the conversion for the same reason as elsewhere: the next call does not
    // return until the run is over.
    asker->start(20);
    ConvertThroughWindow(input);
    WaitForTheRun();
    form_.BtnStop->removeEventFilter(&endWatch);
    EXPECT_GT(after, before) << "the bar advanced behind the box";
    EXPECT_TRUE(runningAfterTheBox) << "the re-encode outlasted the box";
    EXPECT_GE(stoppedWithin, 0);
    EXPECT_LT(stoppedWithin, platform::kStopTermMs) << "Stop ended the child on q";
    EXPECT_EQ(Status(), "Stopped");
    EXPECT_FALSE(fs::exists(out_ / "long.mp4"));
}

TEST_F(RealConversion, OutputFolderThatCannotBeWrittenFails) {
    // Not even root may create files in /proc.
    form_.EdtOutput->setText("/proc");
    ConvertThroughWindow(media_->ts.string());
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(LastBox().kind, MsgKind::Error);
    // rfind with position 0 can match at the very start alone, so this is a test for a prefix. The
    // exit code after it is ffmpeg's own and is left open.
    EXPECT_EQ(Status().rfind("Conversion failed (exit=", 0), 0u) << Status();
    // The box repeats the status word for word and goes on with the advice and, on a line of its
    // own, the reason.
    EXPECT_EQ(LastBox().text.rfind(Status() + ". Please check the URL\r\n", 0), 0u);
    // The reason names the final file, although ffmpeg is given the path of a part file to write.
    EXPECT_NE(LastBox().text.find("\r\nffmpeg: /proc/sample.mp4: "), std::string::npos)
        << "ffmpeg's reason is named: " << LastBox().text;
}

TEST_F(RealConversion, AwkwardNamesInInputAndOutput) {
    // The name begins with a dash, like an option, and holds blanks, both kinds of quotes, a shell
    // substitution and letters outside ASCII. Each would be misread if the name passed through a
    // shell or were taken for a switch.
    const std::string awkward = "-lead 'q' \"d\" $(touch pwned) ünï";
    TempFolder in("names");
    fs::create_directory(in.Path() / awkward);
    std::string input = (in.Path() / awkward / (awkward + ".ts")).string();
    fs::copy_file(media_->ts, input);
    std::string folder = (out_.Path() / awkward).string();
    // This folder has not been created, so the conversion has to make it, under the same awkward
    // name.
    form_.EdtOutput->setText(ToQt(folder));
    ConvertThroughWindow(input);
    ExpectSuccess(folder + "/" + awkward + ".mp4");
    // A shell that carried out the substitution would leave this file, either beside the input or
    // in the working directory; both places are checked.
    EXPECT_FALSE(fs::exists(in.Path() / awkward / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(RealConversion, RemotePlaylistDeletesTheTsAfterSuccess) {
    // Serves the folder of the sample playlist, so the segments are found next to it as they are
    // on disk.
    test::HttpServer server(media_->playlist.parent_path());
    ConvertThroughWindow(server.Url("/playlist.m3u8"));
    // A remote conversion writes output.mp4, whatever the playlist in the address is called.
    ExpectSuccess(out_ / "output.mp4");
    EXPECT_FALSE(fs::exists(out_ / "output.ts"));
    // The mirror folder may still be there when the box is closed, so its removal is given up to
    // 10 seconds.
    EXPECT_TRUE(test::WaitFor(
        [&] {
            return !fs::exists(
                playlist::MirrorFolder(out_.Path().string(), server.Url("/playlist.m3u8")));
        },
        10000))
        << "the mirror goes with the TS";
    EXPECT_EQ(form_.ProgressBar1->value(), form_.ProgressBar1->maximum()) << "full";

    // A second remote conversion replaces the first output.
    fs::resize_file(out_ / "output.mp4", 10);
    dialogs_.boxes.clear();
    QTest::mouseClick(form_.BtnConvert, Qt::LeftButton);
    WaitForTheRun();
    ExpectSuccess(out_ / "output.mp4");
}

TEST_F(RealConversion, ARemoteSegmentThatAlwaysFailsIsNamedAndFetchedAloneNextTime) {
    test::VendorServer server(test::SampleHls().root, "plain");
    test::VendorReply notFound;
    notFound.status = 404;
    // Fails this one path with 404 while the server goes on serving the others, so the download
    // ends with a single gap.
    server.Answer("/ts/seg003.ts", notFound);
    const std::string url = server.Origin() + "/ts/index.m3u8";
    ConvertThroughWindow(url);
    EXPECT_EQ(Status(), "Download failed (exit=-3). Partial TS kept");
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(LastBox().kind, MsgKind::Error);
    // The box ends naming the mirror that the next Convert resumes from, and its size.
    const std::string named =
        "Download failed (exit=-3).\r\nPartial TS kept (may be playable): " + out_ / "output.ts" +
        "\r\nFix the network and click Convert again to retry.\r\nSegment 4 of 6 (" +
        server.Origin() +
        "/ts/seg003.ts): HTTP 404 Not Found\r\nDownloaded files kept for the next try: " +
        playlist::MirrorFolder(out_.Path().string(), url) + " (";
    EXPECT_EQ(LastBox().text.substr(0, named.size()), named);
    EXPECT_TRUE(fs::exists(out_ / "output.ts"));
    EXPECT_FALSE(fs::exists(out_ / "output.mp4"));
    EXPECT_TRUE(fs::is_directory(playlist::MirrorFolder(out_.Path().string(), url)));

    // Once the server has it, Convert fetches that segment alone.
    server.Answer("/ts/seg003.ts", {});
    QTest::mouseClick(form_.BtnConvert, Qt::LeftButton);
    WaitForTheRun();
    EXPECT_EQ(LastBox().text, "Conversion complete!\r\n" + out_ / "output.mp4");
    // The failed segment is requested once in each try, which makes 2 and shows that a 404 is not
    // repeated within a run. The others stay at 1 because the second try takes them from the
    // mirror. The address is built with one digit, which does for up to ten segments.
    for (int i = 0; i < test::SampleHls().segments; ++i)
        EXPECT_EQ(server.CountOf("/ts/seg00" + std::to_string(i) + ".ts"), i == 3 ? 2 : 1) << i;
    EXPECT_TRUE(test::WaitFor(
        [&] { return !fs::exists(playlist::MirrorFolder(out_.Path().string(), url)); }, 10000));
}

// A gated origin through the window: the headers typed into the Headers dialog go with every
// request; Cancel leaves what the dialog held; the command line's options fill it.
TEST_F(RealConversion, HeadersTypedIntoTheirDialogOpenAGatedOrigin) {
    test::VendorServer server(test::SampleHls().root, "plain");
    test::VendorReply gate;
    // Each request, for playlists and segments alike, must carry both headers with these values to
    // be answered.
    gate.require = {{"Referer", "https://site.example/watch"}, {"X-Token", "t1"}};
    server.Answer("*", gate);
    const std::string url = server.Origin() + "/ts/index.m3u8";
    // Arms the answer and then clicks, since the dialog is modal and holds the click until it is
    // closed. The button is passed as a pointer to member, so one helper serves both OK and
    // Cancel.
    auto type = [this](const char* referer, const char* headers,
                       QPushButton* THeadersDialog::*close) {
        test::WhenModalOpens([=](QWidget* modal) {
            auto* dialog = qobject_cast<THeadersDialog*>(modal);
            ASSERT_EQ(dialog, form_.FormHeaders);
            dialog->EdtReferer->setText(referer);
            dialog->MemHeaders->setPlainText(headers);
            QTest::mouseClick(dialog->*close, Qt::LeftButton);
        });
        QTest::mouseClick(form_.BtnHeaders, Qt::LeftButton);
    };

    ConvertThroughWindow(url);
    // Takes the last line of the box, which starts two characters after the last line break.
    EXPECT_EQ(LastBox().text.substr(LastBox().text.rfind("\r\n") + 2), "HTTP 403 Forbidden");

    // The blanks around the referer and the empty lines around the header must be dropped, as the
    // values read back and sent below are without them.
    type(" https://site.example/watch ", "\nX-Token: t1\n\n", &THeadersDialog::BtnOk);
    // Other values closed with Cancel: the dialog must return to the earlier ones, and the
    // conversion below would be refused if these were sent.
    type("https://other.example/", "X-Token: wrong", &THeadersDialog::BtnCancel);
    EXPECT_EQ(ToStd(form_.FormHeaders->EdtReferer->text()), "https://site.example/watch");
    dialogs_.boxes.clear();
    QTest::mouseClick(form_.BtnConvert, Qt::LeftButton);
    WaitForTheRun();
    EXPECT_EQ(LastBox().text, "Conversion complete!\r\n" + out_ / "output.mp4");
    EXPECT_NEAR(MediaDuration(out_ / "output.mp4"), test::SampleHls().seconds, 0.2);
    // The last request is looked at, one made well after the playlist. The names are looked up in
    // small letters, as the server keeps them.
    const auto requests = server.Requests();
    EXPECT_EQ(requests.back().headers.at("referer"), "https://site.example/watch");
    EXPECT_EQ(requests.back().headers.at("x-token"), "t1");

    CommandLine command = ParseCommandLine({"--referer", "https://r/", "--header", "A: 1", url});
    // Requests from the command line replace what was typed before. The headers come back one to a
    // line, each with its line break.
    form_.FormHeaders->SetRequests(command.requests);
    EXPECT_EQ(ToStd(form_.FormHeaders->EdtReferer->text()), "https://r/");
    EXPECT_EQ(ToStd(form_.FormHeaders->MemHeaders->toPlainText()), "A: 1\n");
}

// The tracks of a master through the window: "Tracks..." shows its variants, audio and subtitles
// with their languages; the choice made there (or given on the command line) is what Convert
// takes.
TEST_F(RealConversion, TracksChosenInTheirDialogAreWhatConvertTakes) {
    test::VendorServer server(test::SampleHls().root, "plain");
    form_.EdtInput->setText(ToQt(server.Origin() + "/tracks.m3u8"));
    std::vector<std::string> variants, audio, subs;
    // Turns a list into texts with a mark for the check state, so that entries, order and ticks
    // can be compared in one go.
    auto listed = [](QListWidget* list) {
        std::vector<std::string> items;
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* item = list->item(i);
            items.push_back(ToStd(item->text()) +
                            (item->checkState() == Qt::Checked ? " [x]" : " [ ]"));
        }
        return items;
    };
    // Notes what the dialog offers before `answer` changes it, so the lists show the state on
    // opening. Reading the tracks is an action like a conversion, with Stop enabled, and gets up
    // to 30 seconds.
    auto choose = [&](const std::function<void(TTracksDialog*)>& answer) {
        test::WhenModalOpens([&, answer](QWidget* modal) {
            auto* dialog = qobject_cast<TTracksDialog*>(modal);
            ASSERT_EQ(dialog, form_.FormTracks);
            variants.clear();
            for (int i = 0; i < dialog->CmbVariant->count(); ++i)
                variants.push_back(ToStd(dialog->CmbVariant->itemText(i)));
            audio = listed(dialog->LstAudio);
            subs = listed(dialog->LstSubs);
            answer(dialog);
        });
        QTest::mouseClick(form_.BtnTracks, Qt::LeftButton);
        EXPECT_TRUE(test::ProcessEventsUntil([&] { return !form_.BtnStop->isEnabled(); }, 30000));
        QCoreApplication::processEvents();
    };

    choose([](TTracksDialog* dialog) {
        dialog->CmbVariant->setCurrentIndex(dialog->CmbVariant->findData("120p"));
        // The English track is ticked already as the default, so ticking this one chooses both;
        // the status then says "all" for the audio but names the single subtitle.
        dialog->LstAudio->item(0)->setCheckState(Qt::Checked);
        dialog->LstSubs->item(1)->setCheckState(Qt::Checked);
        QTest::mouseClick(dialog->BtnOk, Qt::LeftButton);
    });
    EXPECT_EQ(variants,
              (std::vector<std::string>{"Best (320x240)", "120p (160x120)", "240p (320x240)"}));
    EXPECT_EQ(audio, (std::vector<std::string>{"Deutsch (de) [ ]", "English (en), default [x]"}));
    EXPECT_EQ(subs, (std::vector<std::string>{"English CC (en) [ ]",
                                              "Fran\xC3\xA7"
                                              "ais (fr) [ ]"}));
    EXPECT_EQ(Status(), "Tracks chosen: variant 120p, audio all, subtitles fr");

    dialogs_.boxes.clear();
    QTest::mouseClick(form_.BtnConvert, Qt::LeftButton);
    WaitForTheRun();
    ASSERT_FALSE(dialogs_.boxes.empty());
    EXPECT_EQ(LastBox().text,
              "Conversion complete!\r\n" + out_ / "output.mp4" +
                  "\r\n1 subtitle track of the playlist was left out: English CC (en). To add "
                  "it, choose it under \"Tracks...\" and click Convert again (or give --subs "
                  "all).");
    std::vector<test::ProbedStream> streams = test::ProbeStreams(out_ / "output.mp4");
    // One video, two audio and one subtitle stream. The default language comes first in the file
    // although the dialog lists Deutsch first.
    ASSERT_EQ(streams.size(), 4u);
    EXPECT_EQ(streams[0].height, 120);
    EXPECT_EQ(streams[1].language, "eng");
    EXPECT_TRUE(streams[1].isDefault);
    EXPECT_EQ(streams[2].language, "deu");
    EXPECT_FALSE(streams[2].isDefault);
    // Each language of the sample has its own tone, so these two lines prove that the sound
    // matches the label and not just that the labels are in order.
    EXPECT_NEAR(test::ToneOf(out_ / "output.mp4", 0), 440, 10);
    EXPECT_NEAR(test::ToneOf(out_ / "output.mp4", 1), 880, 10);
    EXPECT_EQ(streams[3].codec, "mov_text");
    EXPECT_EQ(streams[3].language, "fra");
    EXPECT_EQ(test::CueMismatch(test::CuesOf(out_ / "output.mp4", 0), test::SampleHls().frenchCues),
              "");

    // The command line's choice shows when the dialog opens; Cancel keeps it.
    form_.FormTracks->SetRequest(
        {server.Origin() + "/tracks.m3u8",
         ParseCommandLine({"--variant", "240p", "--audio", "de", "--subs", "EN"}).tracks});
    choose([](TTracksDialog* dialog) {
        EXPECT_EQ(ToStd(dialog->CmbVariant->currentData().toString()), "240p");
        // Ticks the second audio track and then cancels. The request read below must still say
        // "de" alone.
        dialog->LstAudio->item(1)->setCheckState(Qt::Checked);
        QTest::mouseClick(dialog->BtnCancel, Qt::LeftButton);
    });
    EXPECT_EQ(audio, (std::vector<std::string>{"Deutsch (de) [x]", "English (en), default [ ]"}));
    EXPECT_EQ(subs, (std::vector<std::string>{"English CC (en) [x]",
                                              "Fran\xC3\xA7"
                                              "ais (fr) [ ]"}));
    EXPECT_EQ(form_.FormTracks->Request().tracks.variant, "240p");
    EXPECT_EQ(form_.FormTracks->Request().tracks.audio, "de");
    EXPECT_EQ(form_.FormTracks->Request().tracks.subs, "EN");
}

// A choice of tracks belongs to the address it was made for: another address, started with
// Enter, gets the automatic choice (here the only variant, which the choice does not name); the
// address of the choice keeps it.
TEST_F(RealConversion, ATrackChoiceHoldsForItsAddressAlone) {
    test::VendorServer server(test::SampleHls().root, "plain");
    // A master whose single variant is 240 lines high, so the choice "120p" made for the other
    // address has nothing to match here.
    test::VendorReply highOnly;
    highOnly.body =
        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=320x240\nhigh/index.m3u8\n";
    server.Answer("/high-only.m3u8", highOnly);
    const std::string chosen = server.Origin() + "/tracks.m3u8";
    form_.EdtInput->setText(ToQt(chosen));
    test::WhenModalOpens([](QWidget* modal) {
        auto* dialog = qobject_cast<TTracksDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->CmbVariant->setCurrentIndex(dialog->CmbVariant->findData("120p"));
        QTest::mouseClick(dialog->BtnOk, Qt::LeftButton);
    });
    QTest::mouseClick(form_.BtnTracks, Qt::LeftButton);
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return !form_.BtnStop->isEnabled(); }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(Status().rfind("Tracks chosen: variant 120p", 0), 0u) << Status();
    struct Row {
        const char* name;
        std::string address;
        int height;
    } rows[] = {{"another address", server.Origin() + "/high-only.m3u8", 240},
                {"the address of the choice", chosen, 120}};
    // The other address comes first, so the second row also shows that converting it did not
    // discard the choice.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dialogs_.boxes.clear();
        form_.EdtInput->setText(ToQt(row.address));
        QTest::keyClick(form_.EdtInput, Qt::Key_Return);
        WaitForTheRun();
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        // Compared as a prefix because a note about tracks left out may follow the file name.
        EXPECT_EQ(LastBox().text.rfind("Conversion complete!\r\n" + out_ / "output.mp4", 0), 0u)
            << LastBox().text;
        std::vector<test::ProbedStream> streams = test::ProbeStreams(out_ / "output.mp4");
        ASSERT_FALSE(streams.empty());
        // The height tells which choice was used: 240 for the automatic one, 120 for the one made
        // in the dialog.
        EXPECT_EQ(streams[0].height, row.height);
    }
}

TEST_F(RealConversion, ALocalPlaylistWithAMissingSegmentNeverCompletes) {
    TempFolder in("holes");
    // Copying a folder without options takes the files directly in it, which is all this playlist
    // needs, and leaves the shared sample untouched when a segment is removed.
    fs::copy(media_->playlist.parent_path(), in.Path() / "hls");
    fs::remove(in.Path() / "hls/seg001.ts");
    ConvertThroughWindow(in / "hls/playlist.m3u8");
    // The run has to be refused for the gap and the missing file named. A shorter MP4 that looks
    // finished must not appear.
    EXPECT_EQ(Status(), "Conversion failed (exit=-3)");
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(LastBox().text,
              "Conversion failed (exit=-3). Please check the URL\r\nMissing file: " +
                  in / "hls/seg001.ts");
    EXPECT_FALSE(fs::exists(out_ / "playlist.mp4"));
}

TEST_F(RealConversion, UnreachableAddressFails) {
    // Relies on nothing listening on port 9 of this machine. The exit code is left open, as the
    // test is about the failure being reported as a download.
    ConvertThroughWindow("http://127.0.0.1:9/none.m3u8");
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(LastBox().kind, MsgKind::Error);
    EXPECT_EQ(LastBox().text.rfind("Download failed (exit=", 0), 0u) << LastBox().text;
    EXPECT_FALSE(fs::exists(out_ / "output.mp4"));
}

TEST_F(RealConversion, FileThatIsNotMediaFailsAndChangesNothing) {
    TempFolder in("notmedia");
    WriteFile(in / "notes.ts", "just some text, not a video");
    // A file already in the output folder, which a failed conversion must leave alone along with
    // its input.
    WriteFile(out_ / "keep.txt", "keep");
    ConvertThroughWindow(in / "notes.ts");
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(LastBox().kind, MsgKind::Error);
    EXPECT_EQ(Status().rfind("Conversion failed (exit=", 0), 0u) << Status();
    EXPECT_EQ(test::ReadFile(in / "notes.ts"), "just some text, not a video");
    EXPECT_EQ(test::ReadFile(out_ / "keep.txt"), "keep");
}

TEST_F(RealConversion, BatchOfPlaylistAndTs) {
    TempFolder root("real batch");
    fs::copy(media_->playlist.parent_path(), root.Path() / "show");
    // The batch finds an item by the name local.m3u8 or local.ts in a subfolder, so the sample is
    // renamed to it.
    fs::rename(root.Path() / "show/playlist.m3u8", root.Path() / "show/local.m3u8");
    // The output takes the folder's name. The dot checks that ".v2" is not cut off as if it were
    // an ending, which would give clip.mp4.
    fs::create_directory(root.Path() / "clip.v2");
    fs::copy_file(media_->ts, root.Path() / "clip.v2/local.ts");
    form_.EdtRoot->setText(ToQt(root.Path().string()));
    QTest::mouseClick(form_.BtnBatch, Qt::LeftButton);
    WaitForTheRun();
    EXPECT_EQ(LastBox().text,
              "Batch conversion complete! 2/2 succeeded\r\nOutput dir: " + out_.Path().string());
    EXPECT_NEAR(MediaDuration(out_ / "show.mp4"), media_->seconds, 0.2);
    EXPECT_NEAR(MediaDuration(out_ / "clip.v2.mp4"), media_->seconds, 0.2);
}

TEST_F(RealConversion, BatchCountsAnIncompleteItemAsFailed) {
    TempFolder root("holes batch");
    for (const char* name : {"whole", "holes"}) {
        fs::copy(media_->playlist.parent_path(), root.Path() / name);
        fs::rename(root.Path() / name / "playlist.m3u8", root.Path() / name / "local.m3u8");
    }
    fs::remove(root.Path() / "holes/seg002.ts");
    form_.EdtRoot->setText(ToQt(root.Path().string()));
    QTest::mouseClick(form_.BtnBatch, Qt::LeftButton);
    WaitForTheRun();
    // The batch as a whole still reports that it is complete. The gap shows in the count and in a
    // line with the folder's name, the exit code and the missing file.
    EXPECT_EQ(LastBox().text,
              "Batch conversion complete! 1/2 succeeded\r\nOutput dir: " + out_.Path().string() +
                  "\r\nFailed:\r\nholes (exit=-3): Missing file: " + root / "holes/seg002.ts");
    EXPECT_NEAR(MediaDuration(out_ / "whole.mp4"), media_->seconds, 0.2);
}

// The box of a batch names each item that failed, in the items' order, with what says why: a
// missing segment, bytes that are no media, a playlist without segments, a missing key.
TEST_F(RealConversion, ABatchListsTheItemsThatFailedAndWhy) {
    TempFolder root("failing batch");
    // Copies a playlist folder into the root under a new name and renames its playlist to the one
    // the batch looks for.
    auto hls = [&](const char* name, const fs::path& from, const char* playlist) {
        fs::copy(from, root.Path() / name);
        fs::rename(root.Path() / name / playlist, root.Path() / name / "local.m3u8");
    };
    hls("whole", media_->playlist.parent_path(), "playlist.m3u8");
    hls("holes", media_->playlist.parent_path(), "playlist.m3u8");
    fs::remove(root.Path() / "holes/seg002.ts");
    hls("nokey", test::SampleHls().root / "aes", "index.m3u8");
    fs::remove(root.Path() / "nokey/enc.key");
    fs::create_directory(root.Path() / "noise");
    std::string noise(100000, '\0');
    std::uint32_t state = 7;
    // Fills the file from a fixed start value, so the noise is the same on each machine. The
    // 32-bit state wraps around on overflow and its top 8 bits become the byte: 7 * 1664525 +
    // 1013904223 = 1025555898, which shifted right by 24 gives 61 as the first one.
    for (char& byte : noise)
        byte = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
    WriteFile(root / "noise/local.ts", noise);
    fs::create_directory(root.Path() / "empty");
    WriteFile(root / "empty/local.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-ENDLIST\n");
    fs::create_directory(root.Path() / "clip");
    fs::copy_file(media_->ts, root.Path() / "clip/local.ts");
    // What each failed item's line begins with.
    const std::map<std::string, std::string> why = {
        {"holes", "holes (exit=-3): Missing file: " + root / "holes/seg002.ts"},
        {"nokey", "nokey (exit=-3): Missing file: " + root / "nokey/enc.key"},
        {"noise", "noise (exit=1): ffmpeg: "},
        {"empty", "empty (exit=1): ffmpeg: "},
    };
    std::vector<std::string> expected;
    // The order of a directory listing is not specified, so the expected order is read from the
    // folder itself and not written down. It relies on the batch listing the unchanged folder in
    // the same order.
    for (const auto& entry : fs::directory_iterator(root.Path())) {
        auto failed = why.find(entry.path().filename().string());
        if (failed != why.end()) expected.push_back(failed->second);
    }
    form_.EdtRoot->setText(ToQt(root.Path().string()));
    QTest::mouseClick(form_.BtnBatch, Qt::LeftButton);
    WaitForTheRun();
    // Six folders, of which whole and clip are sound and four fail.
    const std::string head =
        "Batch conversion complete! 2/6 succeeded\r\nOutput dir: " + out_.Path().string() +
        "\r\nFailed:\r\n";
    const std::string& box = LastBox().text;
    ASSERT_EQ(box.rfind(head, 0), 0u) << box;
    std::vector<std::string> lines;
    // Splits the rest at the line breaks. After the last line find() gives npos, min() turns that
    // into the end of the text, and adding 2 ends the loop. For "a\r\nb", 4 characters long, it
    // takes "a" at 0, "b" at 3 and stops at 6. A trailing line break would add an empty line and
    // fail the count below.
    for (std::size_t at = head.size(); at <= box.size();) {
        std::size_t end = std::min(box.find("\r\n", at), box.size());
        lines.push_back(box.substr(at, end - at));
        at = end + 2;
    }
    // An ASSERT, because the loop below uses the same index for both lists.
    ASSERT_EQ(lines.size(), expected.size()) << box;
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i] << " vs " << expected[i];
    // The failures around them must not spoil the two good items.
    EXPECT_NEAR(MediaDuration(out_ / "whole.mp4"), media_->seconds, 0.2);
    EXPECT_NEAR(MediaDuration(out_ / "clip.mp4"), media_->seconds, 0.2);
}

}  // namespace
}  // namespace velmora
