#pragma once
// The clip window's timeline strip, under the design's controls: thumbnails along the stretch
// shown, the sound's loudness, the key frames as ticks, the delete segments shaded, and the
// position as a line. A click seeks, a drag marks a stretch to delete, Ctrl+wheel (and + and -
// through the window) zooms from the whole video down to single frames, the wheel scrolls. The
// maths live in clip/logic/Timeline, the pictures come from a StripMaker.

#include <QHash>
#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "clip/logic/FrameClock.h"
#include "clip/logic/StripMaker.h"
#include "clip/logic/Timeline.h"

namespace velmora {

class TTimelineStrip : public QWidget {
    Q_OBJECT

public:
    explicit TTimelineStrip(QWidget* parent);

    // What the strip shows; they outlive it (the window's editor and strip maker). The maker
    // is told which thumbnails the strip shows, to make those first.
    void SetSources(const FrameClock* frames, const std::vector<Segment>* segments,
                    StripMaker* maker);
    // A video has loaded, `durationUs` long: the whole of it is shown, its pictures follow.
    void ShowVideo(std::int64_t durationUs);
    // More pictures have arrived.
    void PicturesChanged() { update(); }
    // The position's line; with `follow` the view turns a page when it runs off the view.
    void SetPosition(std::int64_t us, bool follow);
    // Zooms in (factor above 1) or out around the position.
    void Zoom(double factor);
    const TimelineView& View() const { return view_; }

signals:
    void SeekRequested(std::int64_t us);
    // A drag from `fromUs` to `toUs` (in either direction).
    void MarkRequested(std::int64_t fromUs, std::int64_t toUs);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PaintThumbs(QPainter& painter);
    void PaintWave(QPainter& painter);
    void PaintMarks(QPainter& painter);
    // Thumbnail `index`, decoded once it has been made.
    const QPixmap& Thumb(int index);

    const FrameClock* frames_ = nullptr;
    const std::vector<Segment>* segments_ = nullptr;
    StripMaker* maker_ = nullptr;
    const StripPictures* pictures_ = nullptr;
    TimelineView view_;
    std::int64_t positionUs_ = 0;
    QHash<int, QPixmap> thumbs_;
    // A press on the strip, and where a drag from it has come to (-1: no drag yet).
    int pressX_ = -1;
    int dragX_ = -1;
};

}  // namespace velmora
