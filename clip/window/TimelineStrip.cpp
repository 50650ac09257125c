/*
 * Paints one view of the video as thumbnails, waveform and marks, and turns mouse gestures into
 * seek and mark signals. Painting and mouse handling share view_, so a pixel means the same time
 * in both. The widget changes nothing in its sources: it borrows them through SetSources, which
 * comes before ShowVideo if the frame length is to come from the clock. Until a duration and
 * pictures are there, only the background is drawn.
 */
#include "clip/window/TimelineStrip.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velmora {
namespace {

constexpr int kThumbsHeight = 54;
constexpr int kWaveTop = kThumbsHeight + 2;
constexpr int kTickHeight = 8;
// A press that moves further than this is a drag.
constexpr int kDragPixels = 4;
// Applied once per wheel event, however many notches that event carries.
constexpr double kWheelZoom = 1.5;

}  // namespace

TTimelineStrip::TTimelineStrip(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(false);
    setToolTip(
        "Click: go there; drag: mark a stretch to delete; Ctrl+wheel or + / -: zoom; "
        ", / .: one frame; Ctrl+Left / Ctrl+Right: key frames");
}

// Pointers are kept, not copies, so later changes to the sources show at the next paint without
// another call here. The maker must not be null.
void TTimelineStrip::SetSources(const FrameClock* frames, const std::vector<Segment>* segments,
                                StripMaker* maker) {
    frames_ = frames;
    segments_ = segments;
    maker_ = maker;
    pictures_ = &maker->Pictures();
}

void TTimelineStrip::ShowVideo(std::int64_t durationUs) {
    // A span of 0 means the whole video. Without a clock a frame counts as 40000 us.
    view_ = {durationUs, frames_ ? frames_->FrameUs() : 40000, 0, 0, std::max(width(), 1)};
    positionUs_ = 0;
    // The cache is keyed by index alone, so pixmaps of the previous video would otherwise show
    // under the new one.
    thumbs_.clear();
    update();
}

void TTimelineStrip::SetPosition(std::int64_t us, bool follow) {
    positionUs_ = us;
    // Without `follow` the view stays put, and the position line may lie outside it.
    if (follow) view_ = Following(view_, us);
    update();
}

void TTimelineStrip::Zoom(double factor) {
    if (view_.durationUs <= 0) return;
    // Zoomed keeps the position at its place on the strip, which may be out of view; Following
    // then brings it in.
    view_ = Following(Zoomed(view_, factor, positionUs_), positionUs_);
    update();
}

void TTimelineStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    view_.width = std::max(width(), 1);
}

// The result may refer into thumbs_, and a later call that inserts can invalidate it, so use it
// before calling again. `index` must lie within the thumbnails.
const QPixmap& TTimelineStrip::Thumb(int index) {
    auto cached = thumbs_.find(index);
    if (cached != thumbs_.end()) return *cached;
    static const QPixmap none;
    const std::string& jpeg = pictures_->thumbs[static_cast<size_t>(index)];
    // Not cached, so the thumbnail is looked for again once it has been made.
    if (jpeg.empty()) return none;
    QPixmap pixmap;
    pixmap.loadFromData(reinterpret_cast<const uchar*>(jpeg.data()), static_cast<uint>(jpeg.size()),
                        "JPG");
    return *thumbs_.insert(index, pixmap);
}

void TTimelineStrip::PaintThumbs(QPainter& painter) {
    const int count = static_cast<int>(pictures_->thumbs.size());
    const int made = MadeAtOrBefore(pictures_->thumbs, count - 1);
    if (made < 0) return;
    const QPixmap& sample = Thumb(made);
    // The width follows the last thumbnail made: a 1920x1080 picture gives 1920 * 54 / 1080 = 96
    // pixels. The fallback for one that can't be decoded is also 96.
    const int thumbWidth = sample.isNull()
                               ? kThumbsHeight * 16 / 9
                               : sample.width() * kThumbsHeight / std::max(sample.height(), 1);
    std::vector<int> shown;
    for (const ThumbPlace& place : ThumbPlaces(view_, pictures_->stepUs, count, thumbWidth)) {
        shown.push_back(place.index);
        // One not made yet: the nearest made before it stands in; none leaves the place empty.
        const int index = MadeAtOrBefore(pictures_->thumbs, place.index);
        if (index >= 0)
            painter.drawPixmap(QRect(place.x, 0, thumbWidth, kThumbsHeight), Thumb(index));
    }
    if (!pictures_->thumbsDone) maker_->Want(shown);
}

void TTimelineStrip::PaintWave(QPainter& painter) {
    // At a height of 108 the band is 108 - 56 - 8 - 1 = 43 pixels high, with its middle at 77.
    const int waveHeight = height() - kWaveTop - kTickHeight - 1;
    const int middle = kWaveTop + waveHeight / 2;
    painter.setPen(QColor(40, 150, 60));
    const std::vector<std::uint8_t> columns =
        ColumnPeaks(view_, pictures_->peaks, pictures_->peakUs);
    // In a 43-pixel band a peak of 64 reaches 10 pixels each way, where a linear scale would give
    // 5.
    for (int x = 0; x < static_cast<int>(columns.size()); ++x) {
        // On a root scale, so that quiet sound still shows.
        const int half =
            static_cast<int>(std::sqrt(columns[static_cast<size_t>(x)] / 255.0) * waveHeight / 2);
        if (half > 0) painter.drawLine(x, middle - half, x, middle + half);
    }
    painter.setPen(QColor(40, 150, 60, 120));
    painter.drawLine(0, middle, width(), middle);
}

void TTimelineStrip::PaintMarks(QPainter& painter) {
    // Key frames: ticks along the bottom edge, where they are no closer than 2 pixels.
    painter.setPen(QColor(230, 230, 230));
    // Starts at -2 so that a key frame at x = 0 passes the spacing test; after it x = 1 is skipped
    // and x = 2 drawn.
    int lastTick = -2;
    for (std::int64_t key : frames_ ? frames_->Keys() : std::vector<std::int64_t>{}) {
        const int x = PixelAt(view_, key);
        if (x < 0 || x >= width() || x < lastTick + 2) continue;
        painter.drawLine(x, height() - kTickHeight, x, height() - 1);
        lastTick = x;
    }
    if (segments_) {
        for (const PixelRange& range : SegmentPixels(view_, *segments_))
            painter.fillRect(QRect(range.from, 0, range.to - range.from, height()),
                             QColor(220, 40, 40, 110));
    }
    if (dragX_ >= 0) {
        const int from = std::min(pressX_, dragX_);
        painter.fillRect(QRect(from, 0, std::abs(dragX_ - pressX_), height()),
                         QColor(60, 120, 230, 90));
    }
    const int x = PixelAt(view_, positionUs_);
    painter.setPen(QPen(QColor(255, 200, 0), 2));
    painter.drawLine(x, 0, x, height());
}

void TTimelineStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(24, 24, 24));
    if (view_.durationUs <= 0 || !pictures_) return;
    // Later layers cover earlier ones, so the marks come last.
    PaintThumbs(painter);
    PaintWave(painter);
    PaintMarks(painter);
}

void TTimelineStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || view_.durationUs <= 0)
        return QWidget::mousePressEvent(event);
    pressX_ = event->position().toPoint().x();
    dragX_ = -1;
}

void TTimelineStrip::mouseMoveEvent(QMouseEvent* event) {
    if (pressX_ < 0) return;
    // Qt keeps sending moves while the button is held outside the widget. The clamp includes
    // width(), so a drag can reach the view's end.
    const int x = std::clamp(event->position().toPoint().x(), 0, width());
    // Five pixels start a drag, four are still a click. Once begun it stays a drag, even back at
    // the press.
    if (dragX_ >= 0 || std::abs(x - pressX_) > kDragPixels) {
        dragX_ = x;
        update();
    }
}

void TTimelineStrip::mouseReleaseEvent(QMouseEvent* event) {
    if (pressX_ < 0 || event->button() != Qt::LeftButton) return;
    const int press = pressX_;
    const int drag = dragX_;
    // Reset before the signals go out, so that a slot finds no press in progress and the shading
    // goes.
    pressX_ = dragX_ = -1;
    update();
    if (drag < 0) return emit SeekRequested(TimeAtPixel(view_, press));
    emit MarkRequested(TimeAtPixel(view_, press), TimeAtPixel(view_, drag));
}

void TTimelineStrip::wheelEvent(QWheelEvent* event) {
    // A usual wheel notch is 120 units; smaller deltas give 0 and are left to the parent.
    const int steps = event->angleDelta().y() / 120;
    if (view_.durationUs <= 0 || steps == 0) return event->ignore();
    if (event->modifiers() & Qt::ControlModifier) {
        // The wheel zooms around the time under the pointer, unlike Zoom, which uses the position.
        const std::int64_t anchor = TimeAtPixel(view_, event->position().toPoint().x());
        view_ = Zoomed(view_, steps > 0 ? kWheelZoom : 1 / kWheelZoom, anchor);
    } else {
        // A notch scrolls by a tenth of the span, towards the start when turned up.
        view_ = Scrolled(view_, -steps * SpanUs(view_) / 10);
    }
    update();
    event->accept();
}

}  // namespace velmora
