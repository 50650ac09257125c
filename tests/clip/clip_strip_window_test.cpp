// The clip window's timeline strip under Xvfb with the real ffmpeg: marks by a drag and by the
// keys, frame steps and key-frame jumps with the still that follows, the strip read from the
// cache on a second opening, and stills that arrive while the strip is being made.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWheelEvent>

#include "clip/window/TimelineStrip.h"
#include "clip/window/uClip.h"
#include "tests/clip/ClipTestSupport.h"
#include "tests/support/WindowTestSupport.h"
#include "ui/QtText.h"

namespace velmora {
namespace {

// How long a wait for an event may last before the test calls it lost: a guard against a hang,
// not a margin. The strip of an hour-long file runs at a low priority and takes long beside
// other work.
constexpr int kEventWaitMs = 10 * 60 * 1000;

namespace fs = std::filesystem;
using test::RecordingDialogs;

// The frame number a still of FrameNumberMedia shows.
int ShownFrame(const QImage& picture) {
    Image still{picture.width(), picture.height(), {}};
    QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < rgb.height(); ++y) {
        const uchar* line = rgb.constScanLine(y);
        still.rgb.insert(still.rgb.end(), line, line + rgb.width() * 3);
    }
    return test::ShownFrameNumber(still);
}

class StripWindow : public ::testing::Test {
protected:
    // Loads without playing (Open would start the player).
    void Load(TClipForm& form, const fs::path& file) {
        form.Editor().PrepareWorkDir();
        form.Editor().LoadFile(file.string());
        ASSERT_TRUE(Settle(form));
    }
    bool Settle(TClipForm& form) {
        return QTest::qWaitFor([&] { return !form.Editor().Busy() && !form.Editor().Grabbing(); },
                               60000);
    }
    bool StripMade(const TClipForm& form) {
        return QTest::qWaitFor(
            [&] {
                const StripPictures& made = form.StripPictures().Pictures();
                return made.thumbsDone && made.peaksDone;
            },
            kEventWaitMs);
    }
    std::string Time() const { return ToStd(form_.LblTime->text()); }
    // Waits for the still of frame `frame`.
    bool StillShows(int frame) {
        return QTest::qWaitFor(
            [&] {
                return !form_.Editor().Grabbing() && !form_.FTimer->isActive() &&
                       ShownFrame(form_.ImgPreview->Picture()) == frame;
            },
            30000);
    }

    const test::NumberedMedia& media_ = test::FrameNumberMedia();
    const fs::path& hour_ = test::HourMedia();
    test::ScopedTemp temp_;
    test::RealFFmpegOnPath ffmpeg_;
    test::TempFolder cache_{"cache"};
    test::ScopedEnv xdg_{"XDG_CACHE_HOME", cache_.Path().string()};
    RecordingDialogs dialogs_;
    TClipForm form_{dialogs_};
};

// A drag across the strip marks the stretch that Mark start and Mark end at its two ends mark;
// the strip shades it.
TEST_F(StripWindow, ADragMarksAsTheKeysDo) {
    form_.show();
    Load(form_, media_.mp4);
    ASSERT_TRUE(StripMade(form_));
    EXPECT_TRUE(form_.Strip->isEnabled());
    EXPECT_NEAR(static_cast<double>(form_.StripPictures().Pictures().thumbs.size()), 30, 1);
    const TimelineView& view = form_.Strip->View();
    const int from = PixelAt(view, 5500000);
    const int to = PixelAt(view, 9200000);
    QTest::mousePress(form_.Strip, Qt::LeftButton, {}, QPoint(to, 40));
    QTest::mouseMove(form_.Strip, QPoint((from + to) / 2, 40));
    QTest::mouseMove(form_.Strip, QPoint(from, 40));
    QTest::mouseRelease(form_.Strip, Qt::LeftButton, {}, QPoint(from, 40));
    ASSERT_EQ(form_.Editor().Segments().size(), 1u);
    const Segment dragged = form_.Editor().Segments()[0];
    EXPECT_EQ(dragged.start, TimeAtPixel(view, from) / 1000000);
    EXPECT_EQ(dragged.end, TimeAtPixel(view, to) / 1000000);
    EXPECT_EQ(form_.LvSegs->topLevelItemCount(), 1);

    form_.TrackBar1->setFocus();
    form_.TrackBar1->setValue(dragged.start);
    QTest::keyClick(form_.TrackBar1, Qt::Key_I);
    form_.TrackBar1->setValue(dragged.end);
    QTest::keyClick(form_.TrackBar1, Qt::Key_O);
    ASSERT_EQ(form_.Editor().Segments().size(), 2u);
    EXPECT_EQ(form_.Editor().Segments()[1], dragged);

    // Shaded within the stretch, plain outside it (above the sound's line).
    QImage strip = form_.Strip->grab().toImage();
    const int inside =
        (PixelAt(view, dragged.start * 1000000) + PixelAt(view, dragged.end * 1000000)) / 2;
    const int outside = PixelAt(view, 20000000);
    EXPECT_GT(qRed(strip.pixel(inside, 60)), qRed(strip.pixel(outside, 60)) + 50);
    // A click goes there.
    QTest::mouseClick(form_.Strip, Qt::LeftButton, {}, QPoint(outside, 40));
    EXPECT_EQ(form_.TrackBar1->value(), TimeAtPixel(view, outside) / 1000000);
    EXPECT_TRUE(StillShows(form_.Editor().Frames().FrameAt(TimeAtPixel(view, outside))));
}

// , and . step a frame, Ctrl+Left and Ctrl+Right jump between key frames, the arrows keep their
// seconds; the time tells the hundredths and the frame, and the still shows that frame.
TEST_F(StripWindow, FrameKeysMoveToTheFrameAndTheStillShowsIt) {
    form_.show();
    Load(form_, media_.mp4);
    EXPECT_EQ(Time(), "00:00.00 / 00:30 - frame 0");
    const FrameClock& frames = form_.Editor().Frames();
    form_.TrackBar1->setFocus();
    struct Row {
        int key;
        Qt::KeyboardModifiers modifiers;
        int frame;
    };
    const int key1 = frames.FrameAt(*frames.KeyAfter(0));
    const int key2 = frames.FrameAt(*frames.KeyAfter(frames.TimeOf(key1)));
    const Row rows[] = {
        {Qt::Key_Period, {}, 1},
        {Qt::Key_Period, {}, 2},
        {Qt::Key_Period, {}, 3},
        {Qt::Key_Comma, {}, 2},
        {Qt::Key_Right, Qt::ControlModifier, key1},
        {Qt::Key_Right, Qt::ControlModifier, key2},
        {Qt::Key_Comma, {}, key2 - 1},
        {Qt::Key_Left, Qt::ControlModifier, key1},
        {Qt::Key_Right, {}, key1 + 25 - (key1 % 25)},  // a second on, from its whole second
        {Qt::Key_Left, Qt::ControlModifier, key1},
    };
    for (const Row& row : rows) {
        QTest::keyClick(form_.TrackBar1, static_cast<Qt::Key>(row.key), row.modifiers);
        const std::int64_t us = frames.TimeOf(row.frame);
        EXPECT_EQ(Time(), PositionText(us, 30, row.frame)) << row.frame;
        EXPECT_EQ(form_.TrackBar1->value(), us / 1000000);
        EXPECT_TRUE(StillShows(row.frame)) << row.frame;
    }
}

// + and - zoom around the position, from the whole video down to single frames and back;
// Ctrl+wheel zooms around the pointer, the wheel alone scrolls.
TEST_F(StripWindow, KeysAndTheWheelZoomAndScroll) {
    form_.show();
    Load(form_, media_.mp4);
    const TimelineView& view = form_.Strip->View();
    form_.TrackBar1->setFocus();
    form_.TrackBar1->setValue(10);
    EXPECT_EQ(SpanUs(view), 30000000);
    QTest::keyClick(form_.TrackBar1, Qt::Key_Plus);
    EXPECT_EQ(SpanUs(view), 15000000);
    for (int i = 0; i < 20; ++i) QTest::keyClick(form_.TrackBar1, Qt::Key_Plus);
    EXPECT_EQ(SpanUs(view), MinSpanUs(view)) << "a frame in kFramePixels";
    EXPECT_EQ(PixelAt(view, 10040000) - PixelAt(view, 10000000), kFramePixels);
    const int at = PixelAt(view, 10000000);
    EXPECT_TRUE(at >= 0 && at < form_.Strip->width()) << "the position stays in view";
    for (int i = 0; i < 20; ++i) QTest::keyClick(form_.TrackBar1, Qt::Key_Minus);
    EXPECT_EQ(SpanUs(view), 30000000);

    auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
        const QPoint pointer(200, 40);
        QWheelEvent event(pointer, form_.Strip->mapToGlobal(pointer), {}, {0, delta}, Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(form_.Strip, &event);
    };
    const std::int64_t under = TimeAtPixel(view, 200);
    wheel(120, Qt::ControlModifier);
    EXPECT_EQ(SpanUs(view), 20000000);
    EXPECT_NEAR(static_cast<double>(TimeAtPixel(view, 200)), static_cast<double>(under), 40000);
    const std::int64_t start = view.startUs;
    wheel(-120, Qt::NoModifier);
    EXPECT_EQ(view.startUs, start + 2000000);
}

TEST_F(StripWindow, ASecondOpeningReadsTheStripFromTheCache) {
    Load(form_, media_.ts);
    ASSERT_TRUE(StripMade(form_));
    EXPECT_FALSE(form_.StripPictures().FromCache());
    TClipForm again(dialogs_);
    Load(again, media_.ts);
    ASSERT_TRUE(StripMade(again));
    EXPECT_TRUE(again.StripPictures().FromCache());
    EXPECT_EQ(again.StripPictures().Pictures().thumbs, form_.StripPictures().Pictures().thumbs);
    EXPECT_EQ(again.StripPictures().Pictures().peaks, form_.StripPictures().Pictures().peaks);
    EXPECT_FALSE(form_.StripPictures().Pictures().thumbs.empty());
}

// The load's first still is asked for just after the strip's run starts; another one asked for
// at once, near the end of an hour, arrives as well.
TEST_F(StripWindow, StillsArriveWhileTheStripIsMade) {
    form_.show();
    Load(form_, hour_);
    EXPECT_FALSE(form_.ImgPreview->Picture().isNull());
    const QImage first = form_.ImgPreview->Picture();
    form_.TrackBar1->setValue(3549);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !form_.FTimer->isActive() && !form_.Editor().Grabbing() &&
                   form_.ImgPreview->Picture() != first;
        },
        kEventWaitMs));
    ASSERT_TRUE(StripMade(form_));
}

}  // namespace
}  // namespace velmora
