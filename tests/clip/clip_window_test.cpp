// TClipForm: its design, the handlers wired to the editor, the still frame, and preview
// playback through the real libVLC in an X window; "Edit MP4" in the main window.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "app/Umain.h"
#include "clip/window/TimelineStrip.h"
#include "clip/window/uClip.h"
#include "platform/library.h"
#include "tests/clip/ClipTestSupport.h"
#include "tests/support/WindowTestSupport.h"
#include "ui/QtText.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::RecordingDialogs;
using test::SampleMedia;

bool HaveDisplay() { return QGuiApplication::platformName() == "xcb"; }

// Answers as RecordingDialogs does, but keeps a box with the text `held` open for `holdMs`, its
// event loop running meanwhile, as a real box's does.
class HoldingDialogs : public RecordingDialogs {
public:
    MsgButton ShowMessage(const MessageRequest& box) override {
        if (box.text == held) {
            QEventLoop loop;
            QTimer::singleShot(holdMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return RecordingDialogs::ShowMessage(box);
    }

    std::string held;
    int holdMs = 0;
};

class ClipWindow : public ::testing::Test {
protected:
    // The shared media are marked by many tests: none of them keeps a project file beside them
    // (the tests of the project file use media of their own).
    explicit ClipWindow(VlcLocations vlc = DefaultVlcLocations())
        : form_(dialogs_, std::move(vlc)) {
        form_.Editor().SetKeepProject(false);
    }
    void Show() {
        form_.show();
        QCoreApplication::processEvents();
    }
    void Open(const fs::path& file) {
        dialogs_.files.push_back(file.string());
        form_.BtnOpen->click();
        ASSERT_TRUE(Settle());
    }
    // Lets the event loop carry the editor's load or export, and its still, to their end.
    bool Settle(int ms = 60000) {
        return WaitFor([&] { return !form_.Editor().Busy() && !form_.Editor().Grabbing(); }, ms);
    }
    std::string Status() const { return ToStd(form_.LblStatus->text()); }
    const MessageRequest& LastBox() const { return dialogs_.boxes.back(); }
    // The limits only end a failing test: generous, so that a busy machine does not reach them.
    bool WaitFor(const std::function<bool()>& condition, int ms = 30000) {
        return QTest::qWaitFor(condition, ms);
    }

    // Made before $TEMP moves: temporary folders follow $TEMP, and the media outlive the test.
    const test::Media& sample_ = test::SampleMedia();
    const fs::path& long_ = test::LongMedia();
    const fs::path& hour_ = test::HourMedia();
    test::ScopedTemp temp_;
    test::RealFFmpegOnPath ffmpeg_;
    HoldingDialogs dialogs_;
    TClipForm form_;
};

// The same window with no libVLC among the places looked at.
class ClipWindowNoVlc : public ClipWindow {
protected:
    ClipWindowNoVlc() : ClipWindow(VlcLocations{"/nonexistent-velmora-program/", {}}) {}
};

TEST_F(ClipWindow, NewWindowIsEmpty) {
    EXPECT_EQ(ToStd(form_.windowTitle()),
              "Morvex - MP4 Clip (mark segments to delete, stitch the rest)");
    // The design's 876 pixels, and the timeline strip's band under them.
    EXPECT_EQ(form_.size(), QSize(857, 996));
    test::ExpectDesign({
        {form_.EdtClip, &form_, "", QRect(8, 17, 537, 23)},
        {form_.BtnOpen, &form_, "Open MP4...", QRect(565, 13, 100, 28)},
        {form_.PanelPreview, &form_, nullptr, QRect(8, 46, 801, 364)},
        {form_.ImgPreview, &form_, nullptr, QRect(8, 46, 801, 364)},
        {form_.Panel1, &form_, nullptr, QRect(0, 450, 857, 426)},
        {form_.TrackBar1, form_.Panel1, nullptr, QRect(1, 0, 519, 30)},
        {form_.BtnStart, form_.Panel1, "Mark start", QRect(26, 36, 100, 30)},
        {form_.BtnEnd, form_.Panel1, "Mark end", QRect(174, 36, 100, 30)},
        {form_.BtnDel, form_.Panel1, "Remove marks", QRect(298, 36, 110, 30)},
        {form_.BtnClear, form_.Panel1, "Clear", QRect(424, 36, 80, 30)},
        {form_.BtnPlay, form_.Panel1, "Play", QRect(526, 36, 80, 30)},
        {form_.LvSegs, form_.Panel1, nullptr, QRect(11, 72, 612, 149)},
        {form_.EdtOut, form_.Panel1, "", QRect(11, 227, 500, 23)},
        {form_.BtnOut, form_.Panel1, "Output dir...", QRect(541, 227, 100, 28)},
        {form_.BtnExport, form_.Panel1, "Export (stitch everything except deleted segments)",
         QRect(11, 261, 630, 36)},
        {form_.EdtCrop, form_.Panel1, "", QRect(274, 343, 108, 23)},
        {form_.LblTime, form_.Panel1, "00:00 / 00:00", QPoint(541, 11)},
        {form_.ProgressExport, form_.Panel1, nullptr, QRect(11, 307, 530, 16)},
        {form_.BtnStopExport, form_.Panel1, "Stop export", QRect(551, 302, 90, 26)},
        {form_.Strip, &form_, nullptr, QRect(8, 880, 841, 108)},
    });
    EXPECT_GE(form_.Strip->y(), form_.Panel1->geometry().bottom()) << "under the design";
    // The export's bar and Stop stand in the free band between Export and the crop box.
    for (QWidget* added :
         std::initializer_list<QWidget*>{form_.ProgressExport, form_.BtnStopExport}) {
        for (QWidget* designed : std::initializer_list<QWidget*>{
                 form_.BtnExport, form_.EdtCrop, form_.LblCrop, form_.LblVideoSize, form_.BtnOut})
            EXPECT_FALSE(added->geometry().intersects(designed->geometry()))
                << ToStd(added->objectName()) << " " << ToStd(designed->objectName());
    }
    EXPECT_FALSE(form_.BtnStopExport->isEnabled());
    EXPECT_EQ(ToStd(form_.LblVideoSize->text()), "Video: -");
    EXPECT_EQ(ToStd(form_.LblCrop->text()), "Crop (optional)");
    EXPECT_LT(form_.LblCrop->geometry().right(), form_.EdtCrop->x())
        << "the caption stays readable";
    EXPECT_LE(form_.LblCrop->x(), 187);
    EXPECT_EQ(Status(), "Ready - open MP4 to start clipping");
    EXPECT_EQ(ToStd(form_.EdtCrop->toolTip()),
              "W:H:x:y e.g. 1280:720:0:0 (crop requires re-encode)");
    EXPECT_EQ(ToStd(form_.LvSegs->headerItem()->text(0)), "Delete segment (start-end)");
    EXPECT_EQ(ToStd(form_.LvSegs->headerItem()->text(1)), "Duration");
    EXPECT_EQ(form_.LvSegs->columnWidth(0), 380);
    EXPECT_EQ(form_.LvSegs->columnWidth(1), 100);
    EXPECT_EQ(form_.TrackBar1->maximum(), 100);
    EXPECT_EQ(form_.FTimer->interval(), 500);
    EXPECT_EQ(form_.FTimerPlay->interval(), 500);
    EXPECT_FALSE(form_.FTimer->isActive());
    EXPECT_FALSE(form_.FTimerPlay->isActive());
    Show();
    for (QWidget* control : std::initializer_list<QWidget*>{
             form_.BtnStart, form_.BtnEnd, form_.BtnDel, form_.BtnClear, form_.BtnPlay,
             form_.BtnExport, form_.BtnOut, form_.TrackBar1, form_.EdtOut, form_.EdtCrop,
             form_.LvSegs})
        EXPECT_FALSE(control->isEnabled()) << ToStd(control->objectName());
    EXPECT_TRUE(form_.EdtClip->isEnabled());
    EXPECT_TRUE(form_.BtnOpen->isEnabled());
    EXPECT_FALSE(form_.PanelPreview->isVisible());
    EXPECT_TRUE(form_.ImgPreview->isVisible());
    EXPECT_EQ(form_.Player(), nullptr);
    form_.close();
    EXPECT_EQ(form_.Player(), nullptr);
}

TEST_F(ClipWindow, PreviewFollowsTheWindowSize) {
    Show();
    form_.resize(1057, 1096);
    QCoreApplication::processEvents();
    EXPECT_EQ(form_.PanelPreview->geometry(), QRect(8, 46, 1001, 464));
    EXPECT_EQ(form_.ImgPreview->geometry(), QRect(8, 46, 1001, 464));
    EXPECT_EQ(form_.Panel1->geometry(), QRect(0, 550, 1057, 426));
    EXPECT_EQ(form_.Strip->geometry(), QRect(8, 980, 1041, 108));
}

TEST_F(ClipWindowNoVlc, EditorWorksWithoutLibVlc) {
    Show();
    form_.BtnPlay->setEnabled(true);
    form_.BtnPlay->click();
    EXPECT_EQ(LastBox().kind, MsgKind::Warning);
    EXPECT_EQ(LastBox().text, "Please open a video first");

    Open(SampleMedia().mp4);
    ASSERT_EQ(dialogs_.fileRequests.size(), 1u);
    EXPECT_EQ(dialogs_.fileRequests[0].title, "Select MP4 file");
    EXPECT_EQ(dialogs_.fileRequests[0].filter,
              "Video files (*.mp4 *.ts *.mkv *.mov);;All files (*)");
    EXPECT_EQ(ToStd(form_.EdtClip->text()), SampleMedia().mp4.string());
    EXPECT_EQ(LastBox().kind, MsgKind::Error);
    EXPECT_EQ(LastBox().text, "VLC runtime (libvlc.so.5) not found. Please install VLC.");
    EXPECT_EQ(Status(), "Loaded sample.mp4 (duration 00:04)");
    EXPECT_EQ(ToStd(form_.LblVideoSize->text()), "Video: 160x120");
    EXPECT_EQ(ToStd(form_.LblTime->text()), "00:00.00 / 00:04 - frame 0");
    EXPECT_EQ(form_.TrackBar1->maximum(), 4);
    EXPECT_EQ(ToStd(form_.EdtOut->text()), (SampleMedia().folder / "samplecit.mp4").string());
    EXPECT_EQ(form_.ImgPreview->Picture().width(), 480);
    EXPECT_TRUE(form_.BtnExport->isEnabled());
    EXPECT_FALSE(form_.PanelPreview->isVisible());
    EXPECT_EQ(ToStd(form_.BtnPlay->text()), "Play");

    // A later press has a player that cannot open anything.
    form_.BtnPlay->click();
    EXPECT_EQ(LastBox().text, "Failed to open video in VLC player");
    EXPECT_FALSE(form_.PanelPreview->isVisible());

    // Marks through the buttons fill the list; the export still works.
    form_.TrackBar1->setValue(1);
    form_.BtnStart->click();
    form_.TrackBar1->setValue(2);
    form_.BtnEnd->click();
    ASSERT_EQ(form_.LvSegs->topLevelItemCount(), 1);
    EXPECT_EQ(ToStd(form_.LvSegs->topLevelItem(0)->text(0)), "00:01 - 00:02");
    EXPECT_EQ(ToStd(form_.LvSegs->topLevelItem(0)->text(1)), "00:01");
    form_.TrackBar1->setValue(3);
    form_.BtnStart->click();
    form_.TrackBar1->setValue(4);
    form_.BtnEnd->click();
    form_.LvSegs->setCurrentItem(form_.LvSegs->topLevelItem(1));
    form_.BtnDel->click();
    EXPECT_EQ(form_.LvSegs->topLevelItemCount(), 1);
    EXPECT_EQ(Status(), "Delete segment mark removed");

    test::TempFolder out("out");
    dialogs_.folders.push_back(out.Path().string());
    form_.BtnOut->click();
    EXPECT_EQ(dialogs_.pickerTitles.back(), "Select output directory");
    EXPECT_EQ(ToStd(form_.EdtOut->text()), out / "sample_edited.mp4");
    form_.BtnExport->click();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(LastBox().text, "Export complete!\r\n" + (out / "sample_edited.mp4"));
    EXPECT_NEAR(test::MediaDuration(out / "sample_edited.mp4"), 3, 1.0);

    form_.BtnClear->click();
    EXPECT_EQ(form_.LvSegs->topLevelItemCount(), 0);
    EXPECT_EQ(Status(), "Delete segments cleared");
}

// Marks one delete segment through the buttons.
void MarkThrough(TClipForm& form, int start, int end) {
    form.TrackBar1->setValue(start);
    form.BtnStart->click();
    form.TrackBar1->setValue(end);
    form.BtnEnd->click();
}

TEST_F(ClipWindowNoVlc, EscNeverClosesTheEditor) {
    Show();
    QTest::keyClick(&form_, Qt::Key_Escape);
    EXPECT_TRUE(form_.isVisible()) << "not even an empty one";
    Open(SampleMedia().mp4);
    MarkThrough(form_, 1, 2);
    size_t boxes = dialogs_.boxes.size();
    for (QWidget* focus : std::initializer_list<QWidget*>{form_.EdtOut, form_.TrackBar1,
                                                          form_.LvSegs, form_.BtnExport}) {
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_TRUE(form_.isVisible()) << ToStd(focus->objectName());
    }
    EXPECT_EQ(form_.LvSegs->topLevelItemCount(), 1);
    EXPECT_EQ(form_.Editor().Segments().size(), 1u);
    EXPECT_EQ(dialogs_.boxes.size(), boxes) << "Esc asks nothing";
}

TEST_F(ClipWindowNoVlc, StopAndEscEndAnExportAndTheEditorStays) {
    Show();
    Open(SampleMedia().mp4);
    MarkThrough(form_, 1, 2);
    // The still that follows the marks comes first: else it would come, with the slow fake, as
    // soon as an export stopped, and the wait below would wait for it.
    ASSERT_TRUE(WaitFor([&] { return !form_.FTimer->isActive(); }));
    ASSERT_TRUE(Settle());
    form_.EdtOut->setText(ToQt(temp_.Path() / "stopped.mp4"));
    struct Row {
        const char* name;
        std::function<void()> stop;
    } rows[] = {
        {"Stop export", [this] { QTest::mouseClick(form_.BtnStopExport, Qt::LeftButton); }},
        {"Esc", [this] { QTest::keyClick(form_.EdtOut, Qt::Key_Escape); }},
        {"closing", [this] { form_.close(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::FakeFFmpeg slow;
        slow.SetSlow(600);
        size_t boxes = dialogs_.boxes.size();
        form_.BtnExport->click();
        ASSERT_TRUE(WaitFor([&] { return slow.Running(); }));
        EXPECT_TRUE(form_.BtnStopExport->isEnabled());
        QElapsedTimer clock;
        clock.start();
        row.stop();
        ASSERT_TRUE(Settle());
        // Ended by the stop, not by its own end a minute on, however busy the machine.
        EXPECT_LT(clock.elapsed(), 30000);
        EXPECT_FALSE(slow.Running());
        EXPECT_EQ(Status(), "Stopped");
        EXPECT_EQ(dialogs_.boxes.size(), boxes) << "no box, no question";
        EXPECT_TRUE(form_.isVisible());
        EXPECT_FALSE(form_.BtnStopExport->isEnabled());
        EXPECT_EQ(ToStd(form_.windowTitle()),
                  "Morvex - MP4 Clip (mark segments to delete, stitch the rest)");
    }
}

// A box held open for longer than the copy runs' limit (30 s), opened while a copy cut runs,
// holds up neither the export nor its limit: the export is carried on behind the box and ends
// well. A click on "Output dir..." meanwhile is refused.
TEST_F(ClipWindowNoVlc, AnExportGoesOnBehindABoxHeldOpen) {
    Show();
    Open(hour_);
    const int duration = form_.TrackBar1->maximum();
    ASSERT_GT(duration, 3600);
    MarkThrough(form_, 600, 1200);
    std::string output = temp_.Path() / "held.mp4";
    form_.EdtOut->setText(ToQt(output));
    dialogs_.held = "Held open";
    dialogs_.holdMs = 40000;
    QSignalSpy ended(&form_, &TClipForm::WorkEnded);
    bool exporting = false;
    std::string refused;
    bool closed = false;
    QTimer::singleShot(0, &form_, [&] {
        exporting = form_.Editor().Exporting();
        form_.BtnOut->click();
        refused = Status();
        dialogs_.ShowMessage({MsgKind::Information, "Held open", kOk});
        closed = true;
    });
    QElapsedTimer clock;
    clock.start();
    form_.BtnExport->click();
    ASSERT_TRUE(WaitFor([&] { return closed; }, 90000));
    EXPECT_GE(clock.elapsed(), 40000);
    EXPECT_TRUE(exporting) << "the box opened during the first cut";
    EXPECT_EQ(refused, kExportBusyStatus);
    EXPECT_TRUE(dialogs_.pickerTitles.empty());
    ASSERT_TRUE(Settle());
    ASSERT_GE(dialogs_.boxes.size(), 2u);
    EXPECT_EQ(dialogs_.boxes.end()[-2].text, "Export complete!\r\n" + output)
        << "the export ended while the box was open";
    EXPECT_EQ(LastBox().text, "Held open");
    EXPECT_EQ(Status().rfind("Export complete: " + output, 0), 0u) << Status();
    // The kept range after the deletion may begin up to a key-frame stretch (5 s) earlier.
    EXPECT_NEAR(test::MediaDuration(output), duration - 600, 6.0) << Status();
    EXPECT_EQ(ended.count(), 1);
}

TEST_F(ClipWindowNoVlc, ClosingWithMarksAsksFirst) {
    Show();
    Open(SampleMedia().mp4);
    size_t boxes = dialogs_.boxes.size();
    MarkThrough(form_, 1, 2);
    MarkThrough(form_, 3, 4);

    dialogs_.answers.push_back(kNo);
    EXPECT_FALSE(form_.close());
    ASSERT_EQ(dialogs_.boxes.size(), boxes + 1);
    EXPECT_EQ(LastBox().kind, MsgKind::Confirmation);
    EXPECT_EQ(LastBox().text, "Discard the marked segments?");
    EXPECT_EQ(LastBox().buttons, unsigned{kYes | kNo});
    EXPECT_TRUE(form_.isVisible());
    EXPECT_EQ(form_.LvSegs->topLevelItemCount(), 2);
    EXPECT_EQ(form_.Editor().Segments().size(), 2u);
    EXPECT_TRUE(form_.BtnExport->isEnabled());

    dialogs_.answers.push_back(kYes);
    EXPECT_TRUE(form_.close());
    EXPECT_EQ(dialogs_.boxes.size(), boxes + 2);
    EXPECT_FALSE(form_.isVisible());
    EXPECT_EQ(form_.Player(), nullptr) << "closing still ends the preview";
}

TEST_F(ClipWindowNoVlc, ClosingWithoutMarksAsksNothing) {
    Show();
    Open(SampleMedia().mp4);
    // A pending start mark is no delete segment; cleared segments are gone.
    MarkThrough(form_, 1, 2);
    form_.BtnClear->click();
    form_.TrackBar1->setValue(3);
    form_.BtnStart->click();
    size_t boxes = dialogs_.boxes.size();
    EXPECT_TRUE(form_.close());
    EXPECT_EQ(dialogs_.boxes.size(), boxes);
}

TEST_F(ClipWindowNoVlc, KeysOfTheTrackBarAndThePreview) {
    EXPECT_EQ(ToStd(form_.BtnPlay->toolTip()), "Play / pause (Space)");
    EXPECT_EQ(ToStd(form_.BtnStart->toolTip()), "Mark start (I)");
    EXPECT_EQ(ToStd(form_.BtnEnd->toolTip()), "Mark end (O)");
    EXPECT_EQ(ToStd(form_.BtnDel->toolTip()), "Remove the selected mark (Delete)");
    EXPECT_EQ(ToStd(form_.TrackBar1->toolTip()),
              "Move 1 s: Left / Right; 10 s: Shift+Left / Shift+Right");
    Show();
    // Without a file the keys do what the disabled buttons do: nothing.
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_I, Qt::Key_O, Qt::Key_Delete, Qt::Key_Right})
        QTest::keyClick(form_.ImgPreview, key);
    EXPECT_TRUE(dialogs_.boxes.empty());
    EXPECT_EQ(Status(), "Ready - open MP4 to start clipping");

    Open(test::LongMedia());  // 12 s
    ASSERT_EQ(form_.TrackBar1->maximum(), 12);
    for (QWidget* keys : std::initializer_list<QWidget*>{form_.TrackBar1, form_.ImgPreview}) {
        SCOPED_TRACE(ToStd(keys->objectName()));
        form_.BtnClear->click();
        form_.TrackBar1->setValue(0);
        struct Step {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            int position;
        } steps[] = {
            {Qt::Key_Right, Qt::NoModifier, 1},     {Qt::Key_Right, Qt::ShiftModifier, 11},
            {Qt::Key_Right, Qt::ShiftModifier, 12}, {Qt::Key_Left, Qt::NoModifier, 11},
            {Qt::Key_Left, Qt::ShiftModifier, 1},   {Qt::Key_Left, Qt::ShiftModifier, 0},
            {Qt::Key_Left, Qt::NoModifier, 0},
        };
        for (const Step& step : steps) {
            QTest::keyClick(keys, step.key, step.modifiers);
            EXPECT_EQ(form_.TrackBar1->value(), step.position);
        }
        QTest::keyClick(keys, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(keys, Qt::Key_I);
        EXPECT_EQ(Status(), "Start marked: 00:10 (drag to end position and mark end)");
        QTest::keyClick(keys, Qt::Key_Right);
        QTest::keyClick(keys, Qt::Key_O, Qt::ControlModifier);
        EXPECT_EQ(form_.LvSegs->topLevelItemCount(), 0) << "Ctrl+O is not O";
        QTest::keyClick(keys, Qt::Key_O);
        ASSERT_EQ(form_.LvSegs->topLevelItemCount(), 1);
        EXPECT_EQ(ToStd(form_.LvSegs->topLevelItem(0)->text(0)), "00:10 - 00:11");
        QTest::keyClick(keys, Qt::Key_Delete);
        EXPECT_EQ(form_.LvSegs->topLevelItemCount(), 1) << "no row selected";
        form_.LvSegs->setCurrentItem(form_.LvSegs->topLevelItem(0));
        QTest::keyClick(keys, Qt::Key_Delete);
        EXPECT_EQ(form_.LvSegs->topLevelItemCount(), 0);
        EXPECT_EQ(Status(), "Delete segment mark removed");
        // Space presses Play: here, a player that cannot open anything says so.
        size_t boxes = dialogs_.boxes.size();
        QTest::keyClick(keys, Qt::Key_Space);
        ASSERT_EQ(dialogs_.boxes.size(), boxes + 1);
        EXPECT_EQ(LastBox().text, "Failed to open video in VLC player");
    }
}

TEST_F(ClipWindowNoVlc, StillFrameFollowsTheTrackBar) {
    Show();
    Open(SampleMedia().mp4);
    fs::path work = temp_.WorkDir();
    ASSERT_TRUE(fs::exists(work / "frame_0.jpg"));
    // Three quick moves: the label follows at once, one frame follows the last move. Between
    // them only the pending events run (no wait that a busy machine could stretch past the
    // frame timer's half second).
    for (int second : {1, 2, 3}) {
        form_.TrackBar1->setValue(second);
        EXPECT_EQ(
            ToStd(form_.LblTime->text()),
            "00:0" + std::to_string(second) + ".00 / 00:04 - frame " + std::to_string(second * 25));
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(form_.FTimer->isActive());
    ASSERT_TRUE(WaitFor([&] { return fs::exists(work / "frame_3.jpg"); }));
    EXPECT_FALSE(fs::exists(work / "frame_1.jpg"));
    EXPECT_FALSE(fs::exists(work / "frame_2.jpg"));
    EXPECT_FALSE(form_.FTimer->isActive());
}

TEST_F(ClipWindow, CancelledOpenChangesNothing) {
    Show();
    form_.BtnOpen->click();
    EXPECT_EQ(dialogs_.fileRequests.size(), 1u);
    EXPECT_EQ(Status(), "Ready - open MP4 to start clipping");
    EXPECT_FALSE(form_.BtnExport->isEnabled());
}

TEST_F(ClipWindow, UnreadableFileLeavesTheEditorEmpty) {
    Show();
    test::TempFolder inputs("inputs");
    test::WriteFile(inputs / "bad.mp4", "not a video");
    Open(inputs / "bad.mp4");
    EXPECT_EQ(Status(), "Cannot read this file: bad.mp4");
    EXPECT_EQ(LastBox().text,
              "Cannot read this video file (no playable stream?):\r\n" + (inputs / "bad.mp4"));
    EXPECT_FALSE(form_.BtnExport->isEnabled());
    EXPECT_EQ(form_.Player(), nullptr);
    EXPECT_TRUE(form_.BtnOpen->isEnabled());
}

TEST_F(ClipWindow, PlaysInsideTheWindow) {
    if (!HaveDisplay()) GTEST_SKIP() << "real libVLC playback needs an X display (xvfb-run)";
    Show();
    Open(SampleMedia().mp4);
    ASSERT_TRUE(dialogs_.boxes.empty()) << dialogs_.boxes.back().text;
    ASSERT_NE(form_.Player(), nullptr);
    EXPECT_TRUE(form_.Playing());
    EXPECT_EQ(ToStd(form_.BtnPlay->text()), "Stop");
    EXPECT_TRUE(form_.PanelPreview->isVisible());
    EXPECT_FALSE(form_.ImgPreview->isVisible());
    EXPECT_TRUE(form_.FTimerPlay->isActive());
    // Played from 00:00; the track bar follows the player.
    ASSERT_TRUE(WaitFor([&] { return form_.Player()->GetTime() > 0; }));
    EXPECT_LT(form_.Player()->GetTime(), 1500);
    ASSERT_TRUE(WaitFor([&] { return form_.TrackBar1->value() >= 1; }));
    const std::string time = ToStd(form_.LblTime->text());
    EXPECT_EQ(time.substr(0, 5), "00:0" + std::to_string(form_.TrackBar1->value()));
    EXPECT_NE(time.find(" / 00:04 - frame "), std::string::npos) << time;

    // Pausing: the player stops moving; the track bar seeks it.
    form_.BtnPlay->click();
    ASSERT_TRUE(WaitFor([&] { return !form_.Player()->IsPlaying(); }));
    EXPECT_TRUE(form_.Playing());
    form_.TrackBar1->setValue(0);
    EXPECT_TRUE(WaitFor([&] { return form_.Player()->GetTime() < 900; }))
        << form_.Player()->GetTime();
    EXPECT_FALSE(form_.FTimer->isActive());

    // Resumed, it plays to the end: back to "Play" and the still frame.
    form_.BtnPlay->click();
    ASSERT_TRUE(
        WaitFor([&] { return ToStd(form_.BtnPlay->text()) == "Play" && !form_.Playing(); }));
    EXPECT_FALSE(form_.PanelPreview->isVisible());
    EXPECT_TRUE(form_.ImgPreview->isVisible());
    EXPECT_FALSE(form_.FTimerPlay->isActive());
    EXPECT_FALSE(form_.Player()->IsOpen());

    // Play starts at the track bar's second.
    // The first time the player tells is at 2 s, however long it took to start (from 0 it would
    // tell a time below 1.5 s first).
    form_.TrackBar1->setValue(2);
    form_.BtnPlay->click();
    ASSERT_TRUE(WaitFor([&] { return form_.Player()->GetTime() > 0; }));
    EXPECT_GE(form_.Player()->GetTime(), 1500);
    form_.BtnPlay->click();
    ASSERT_TRUE(WaitFor([&] { return !form_.Player()->IsPlaying(); }));
    form_.Editor().LoadFile(SampleMedia().mp4.string());  // ends the preview
    EXPECT_FALSE(form_.Playing());
    ASSERT_TRUE(Settle());

    // Play with the track bar at the end starts from 00:00.
    form_.TrackBar1->setValue(4);
    form_.BtnPlay->click();
    EXPECT_EQ(ToStd(form_.BtnPlay->text()), "Stop");
    ASSERT_TRUE(WaitFor([&] { return form_.Player()->GetTime() > 0; }));
    EXPECT_LT(form_.Player()->GetTime(), 2000);

    // Closing while playing releases the player and unloads the library.
    std::string library = form_.Player()->VlcDir() + "libvlc.so.5";
    form_.close();
    EXPECT_EQ(form_.Player(), nullptr);
    EXPECT_FALSE(form_.Playing());
    EXPECT_FALSE(platform::Library::IfLoaded(library));
}

TEST_F(ClipWindow, CancelledOpenResumesPlayback) {
    if (!HaveDisplay()) GTEST_SKIP() << "real libVLC playback needs an X display (xvfb-run)";
    Show();
    Open(test::LongMedia());
    ASSERT_TRUE(WaitFor([&] { return form_.Player()->IsPlaying(); }));
    form_.BtnOpen->click();  // cancelled
    ASSERT_TRUE(WaitFor([&] { return form_.Player()->IsPlaying(); }));
    std::int64_t before = form_.Player()->GetTime();
    EXPECT_TRUE(WaitFor([&] { return form_.Player()->GetTime() > before + 300; }));
}

// The export's shapes beside Export; Ctrl+Z and Ctrl+Shift+Z undo and redo the marks; the window
// keeps them in the video's project file and finds them there when the video is opened again.
TEST_F(ClipWindowNoVlc, UndoRedoAndTheProjectFile) {
    test::TempFolder videos("videos");
    test::TempFolder cache("cache");
    test::ScopedEnv xdg("XDG_CACHE_HOME", cache.Path().string());
    const fs::path talk = videos / "talk.mp4";
    fs::copy_file(SampleMedia().mp4, talk);
    const std::string project = talk.string() + ".velmora-cut.json";
    auto form =
        std::make_unique<TClipForm>(dialogs_, VlcLocations{"/nonexistent-velmora-program/", {}});
    EXPECT_EQ(form->CbExportShape->parentWidget(), form->Panel1);
    EXPECT_EQ(form->CbExportShape->count(), 3);
    EXPECT_EQ(ToStd(form->CbExportShape->currentText()), "One joined file");
    EXPECT_GT(form->CbExportShape->x(), form->BtnExport->geometry().right());
    EXPECT_LE(form->CbExportShape->geometry().right(), form->Panel1->width());
    for (QWidget* designed : form->Panel1->findChildren<QWidget*>()) {
        if (designed == form->CbExportShape || designed->parentWidget() != form->Panel1) continue;
        EXPECT_FALSE(form->CbExportShape->geometry().intersects(designed->geometry()))
            << ToStd(designed->objectName());
    }
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->OpenClip(talk.string());
    auto settled = [&] { return !form->Editor().Busy() && !form->Editor().Grabbing(); };
    ASSERT_TRUE(WaitFor(settled));
    ASSERT_EQ(form->Editor().InFile(), talk.string());
    auto mark = [&](int start, int end) {
        form->TrackBar1->setValue(start);
        QTest::keyClick(form->TrackBar1, Qt::Key_I);
        form->TrackBar1->setValue(end);
        QTest::keyClick(form->TrackBar1, Qt::Key_O);
    };
    auto listed = [&] { return form->LvSegs->topLevelItemCount(); };
    mark(1, 2);
    mark(3, 4);
    ASSERT_EQ(listed(), 2);
    EXPECT_TRUE(fs::exists(project));
    QTest::keyClick(form->TrackBar1, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(listed(), 1);
    EXPECT_EQ(ToStd(form->LblStatus->text()), "Undone: 1 delete segments listed");
    QTest::keyClick(form->TrackBar1, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(listed(), 2);
    form->BtnClear->click();
    EXPECT_FALSE(fs::exists(project));
    QTest::keyClick(form->TrackBar1, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(listed(), 2);
    EXPECT_EQ(ToStd(form->LvSegs->topLevelItem(1)->text(0)), "00:03 - 00:04");
    // A text box undoes its own typing.
    form->EdtCrop->setFocus();
    QTest::keyClicks(form->EdtCrop, "12");
    QTest::keyClick(form->EdtCrop, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(listed(), 2);
    EXPECT_EQ(ToStd(form->EdtCrop->text()), "");
    ASSERT_TRUE(fs::exists(project));

    // A fresh window finds the marks again.
    form = std::make_unique<TClipForm>(dialogs_, VlcLocations{"/nonexistent-velmora-program/", {}});
    form->OpenClip(talk.string());
    ASSERT_TRUE(WaitFor(settled));
    EXPECT_EQ(listed(), 2);
    EXPECT_EQ(ToStd(form->LblStatus->text()),
              "Loaded talk.mp4 (duration 00:04) - 2 delete segments restored from "
              "talk.mp4.velmora-cut.json (Clear to start over)");
}

// velmora --clip FILE: the main window opens a fresh editor with the file loaded.
TEST(MainWindowClip, ClipOpensTheEditorWithTheFileLoaded) {
    const test::Media& sample = SampleMedia();  // made before $TEMP moves
    test::ScopedTemp temp;
    test::RealFFmpegOnPath ffmpeg;
    RecordingDialogs dialogs;
    TForm2 main(dialogs);
    main.show();
    std::string path;
    std::string status;
    test::WhenModalOpens([&](QWidget* window) {
        auto* clip = qobject_cast<TClipForm*>(window);
        if (!clip) return;
        EXPECT_TRUE(QTest::qWaitFor([&] { return !clip->Editor().InFile().empty(); }, 30000));
        path = ToStd(clip->EdtClip->text());
        status = ToStd(clip->LblStatus->text());
        clip->close();
    });
    main.OpenClipEditor(sample.mp4.string());
    EXPECT_EQ(path, sample.mp4.string());
    EXPECT_EQ(status, "Loaded sample.mp4 (duration 00:04)");
}

// "Edit MP4" opens a fresh editor each time, modal, and frees it when it closes.
TEST(MainWindowClip, EditMp4OpensAFreshModalEditor) {
    RecordingDialogs dialogs;
    TForm2 main(dialogs);
    main.show();
    for (int visit = 0; visit < 2; ++visit) {
        std::string title;
        bool modal = false;
        bool empty = false;
        test::WhenModalOpens([&](QWidget* window) {
            auto* clip = qobject_cast<TClipForm*>(window);
            if (!clip) return;
            title = ToStd(clip->windowTitle());
            modal = clip->isModal() && clip->parentWidget() == nullptr;
            empty = clip->LvSegs->topLevelItemCount() == 0 &&
                    ToStd(clip->LblStatus->text()) == "Ready - open MP4 to start clipping";
            clip->close();
        });
        main.BtnClip->click();
        EXPECT_EQ(title, "Morvex - MP4 Clip (mark segments to delete, stitch the rest)");
        EXPECT_TRUE(modal);
        EXPECT_TRUE(empty);
        QCoreApplication::processEvents();
        for (QWidget* widget : QApplication::topLevelWidgets())
            EXPECT_EQ(qobject_cast<TClipForm*>(widget), nullptr);
    }
}

// A call waiting for the main window's work to end (the release prompt) waits for the clip
// editor's load too, and runs as soon as it has ended, with the editor still open.
TEST(MainWindowClip, AWaitingCallRunsWhenTheEditorsLoadEnds) {
    const test::Media& sample = SampleMedia();  // made before $TEMP moves
    test::ScopedTemp temp;
    test::RealFFmpegOnPath ffmpeg;
    RecordingDialogs dialogs;
    TForm2 main(dialogs);
    main.show();
    bool ranAtOnce = false;
    bool ran = false;
    bool editorBusy = true;
    bool editorOpen = false;
    test::WhenModalOpens([&](QWidget* window) {
        auto* clip = qobject_cast<TClipForm*>(window);
        if (!clip) return;
        dialogs.files.push_back(sample.mp4.string());
        clip->BtnOpen->click();
        main.WhenIdle([&, clip] {
            ran = true;
            editorBusy = clip->Editor().Busy();
            editorOpen = clip->isVisible();
        });
        ranAtOnce = ran;
        EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, 30000));
        clip->close();
    });
    main.BtnClip->click();
    EXPECT_FALSE(ranAtOnce) << "not during the load";
    EXPECT_TRUE(ran);
    EXPECT_FALSE(editorBusy);
    EXPECT_TRUE(editorOpen);
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    // Preview playback needs an X11 window; without a display those cases are skipped.
    setenv("QT_QPA_PLATFORM", std::getenv("DISPLAY") ? "xcb" : "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
