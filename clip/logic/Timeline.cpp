/*
 * Converts between times in the video and pixel columns of the strip, for the part of the video a
 * TimelineView shows. SpanUs turns the stored span into the one in effect, and the other functions
 * measure with it. Zooming, following and scrolling return a changed copy of the view, its start
 * held within the video when it moves; the rest work out what to draw in that view.
 */
#include "clip/logic/Timeline.h"

#include <algorithm>
#include <cmath>

namespace velmora {
namespace {

// Keeps the shown part inside the video. The inner max holds the upper limit at 0 when the span is
// as long as the video or longer.
std::int64_t ClampStart(const TimelineView& view, std::int64_t start) {
    return std::clamp<std::int64_t>(start, 0,
                                    std::max<std::int64_t>(view.durationUs - SpanUs(view), 0));
}

}  // namespace

// The closest zoom, where a frame is about kFramePixels wide; a video shorter than that limits it
// to its own length.
std::int64_t MinSpanUs(const TimelineView& view) {
    const std::int64_t frames = std::max(view.width / kFramePixels, 1);
    return std::min(std::max<std::int64_t>(view.frameUs, 1) * frames, view.durationUs);
}

// A span of 0 or less stands for the whole video. The result is at least 1, even for an empty
// video, so callers can divide by it.
std::int64_t SpanUs(const TimelineView& view) {
    if (view.spanUs <= 0) return std::max<std::int64_t>(view.durationUs, 1);
    return std::clamp(view.spanUs, std::max<std::int64_t>(MinSpanUs(view), 1),
                      std::max<std::int64_t>(view.durationUs, 1));
}

// A pixel outside the strip counts as its nearest edge. With a width of 1000 and 10 seconds from
// 0, pixel 250 is 2.5 seconds.
std::int64_t TimeAtPixel(const TimelineView& view, int x) {
    const double fraction =
        static_cast<double>(std::clamp(x, 0, view.width)) / std::max(view.width, 1);
    return view.startUs +
           static_cast<std::int64_t>(std::llround(fraction * static_cast<double>(SpanUs(view))));
}

int PixelAt(const TimelineView& view, std::int64_t us) {
    const double fraction =
        static_cast<double>(us - view.startUs) / static_cast<double>(SpanUs(view));
    // Not limited to the strip. Rounding down puts a time just before the start at -1, where a
    // plain cast would give 0.
    return static_cast<int>(std::floor(fraction * view.width));
}

// A factor above 1 zooms in; it must be positive. From 0 to 10 seconds, factor 2 around 4 seconds
// shows 2 to 7, as long as the closest zoom allows it.
TimelineView Zoomed(const TimelineView& view, double factor, std::int64_t anchorUs) {
    TimelineView zoomed = view;
    const std::int64_t span = SpanUs(view);
    zoomed.spanUs = static_cast<std::int64_t>(std::llround(static_cast<double>(span) / factor));
    zoomed.spanUs = SpanUs(zoomed);
    // The anchor keeps its fraction of the strip.
    const double fraction =
        static_cast<double>(anchorUs - view.startUs) / static_cast<double>(span);
    zoomed.startUs = ClampStart(
        zoomed, anchorUs - static_cast<std::int64_t>(
                               std::llround(fraction * static_cast<double>(zoomed.spanUs))));
    return zoomed;
}

TimelineView Following(const TimelineView& view, std::int64_t us) {
    TimelineView moved = view;
    const std::int64_t span = SpanUs(view);
    if (us >= view.startUs && us < view.startUs + span) return moved;
    // Off the right edge by less than a span: the next page; anywhere else: a tenth in.
    const bool nextPage = us >= view.startUs + span && us < view.startUs + 2 * span;
    // With 20 to 30 seconds shown, 32 moves the start to 30, while 45 moves it to 44 and 5 to 4.5
    // - 0.5.
    moved.startUs = ClampStart(view, nextPage ? view.startUs + span : us - span / 10);
    return moved;
}

TimelineView Scrolled(const TimelineView& view, std::int64_t byUs) {
    TimelineView moved = view;
    moved.startUs = ClampStart(view, view.startUs + byUs);
    return moved;
}

std::vector<ThumbPlace> ThumbPlaces(const TimelineView& view, std::int64_t stepUs, int count,
                                    int thumbWidth) {
    std::vector<ThumbPlace> places;
    if (count <= 0 || stepUs <= 0 || thumbWidth <= 0) return places;
    for (int x = 0; x < view.width; x += thumbWidth) {
        // The last thumbnail made at or before the middle of its place.
        const std::int64_t middle = TimeAtPixel(view, x + thumbWidth / 2);
        const auto index = std::clamp<std::int64_t>(middle / stepUs, 0, count - 1);
        places.push_back({x, static_cast<int>(index)});
    }
    return places;
}

std::vector<std::uint8_t> ColumnPeaks(const TimelineView& view,
                                      const std::vector<std::uint8_t>& peaks, std::int64_t peakUs) {
    std::vector<std::uint8_t> columns(static_cast<size_t>(std::max(view.width, 0)), 0);
    if (peaks.empty() || peakUs <= 0) return columns;
    const auto last = static_cast<std::int64_t>(peaks.size());
    for (int x = 0; x < view.width; ++x) {
        std::int64_t from = TimeAtPixel(view, x) / peakUs;
        // Zoomed in, a column can be shorter than a peak and still gets one: 12 to 14 ms falls in
        // peak 1. Zoomed out, it shows the loudest of those it covers.
        std::int64_t to = std::max(TimeAtPixel(view, x + 1) / peakUs, from + 1);
        for (std::int64_t i = std::max<std::int64_t>(from, 0); i < std::min(to, last); ++i)
            columns[static_cast<size_t>(x)] =
                std::max(columns[static_cast<size_t>(x)], peaks[static_cast<size_t>(i)]);
    }
    return columns;
}

std::vector<PixelRange> SegmentPixels(const TimelineView& view,
                                      const std::vector<Segment>& segments) {
    std::vector<PixelRange> ranges;
    for (const Segment& segment : segments) {
        // The 64-bit factor matters: 3600 seconds in microseconds do not fit 32 bits.
        int from = std::max(PixelAt(view, segment.start * std::int64_t{1000000}), 0);
        int to = std::min(PixelAt(view, segment.end * std::int64_t{1000000}), view.width);
        // Drops segments outside the view and those that start and end in the same column.
        if (to > from) ranges.push_back({from, to});
    }
    return ranges;
}

}  // namespace velmora
