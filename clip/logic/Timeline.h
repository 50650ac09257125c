#pragma once
// The maths of the clip window's timeline strip, free of widgets: which stretch of the video it
// shows and how wide, pixels to times and back, zooming from the whole video down to single
// frames around a point, following the position, which thumbnail stands at each place and the
// loudness of each column.

#include <cstdint>
#include <vector>

#include "clip/logic/ClipLogic.h"

namespace velmora {

// The stretch of the video a strip `width` pixels wide shows.
struct TimelineView {
    std::int64_t durationUs = 0;
    std::int64_t frameUs = 40000;  // how long a frame shows
    std::int64_t startUs = 0;
    std::int64_t spanUs = 0;  // 0: the whole video
    int width = 1;
};

// The narrowest span: a few frames across the strip, each wide enough to pick.
inline constexpr int kFramePixels = 24;
std::int64_t MinSpanUs(const TimelineView& view);
// The span shown, at least MinSpanUs and at most the whole video.
std::int64_t SpanUs(const TimelineView& view);

std::int64_t TimeAtPixel(const TimelineView& view, int x);
// Where `us` lies on the strip; may lie outside 0..width.
int PixelAt(const TimelineView& view, std::int64_t us);

// The span divided by `factor` (above 1 zooms in), within MinSpanUs and the whole video, with
// `anchorUs` kept at the same place on the strip.
TimelineView Zoomed(const TimelineView& view, double factor, std::int64_t anchorUs);
// The same span moved so that `us` lies within it: the span turns a page when the position
// runs off its right edge (playing), and comes back when it jumps away.
TimelineView Following(const TimelineView& view, std::int64_t us);

// The same span moved by `byUs`, within the video.
TimelineView Scrolled(const TimelineView& view, std::int64_t byUs);

// Thumbnails made every `stepUs`: where each one stands on the strip, each `thumbWidth` wide:
// the last one made at or before the middle of its place.
struct ThumbPlace {
    int x = 0;
    int index = 0;  // the thumbnail's number: it shows the video at index * stepUs
};
std::vector<ThumbPlace> ThumbPlaces(const TimelineView& view, std::int64_t stepUs, int count,
                                    int thumbWidth);

// The loudest peak (0-255) within each pixel column, from peaks made every `peakUs`.
std::vector<std::uint8_t> ColumnPeaks(const TimelineView& view,
                                      const std::vector<std::uint8_t>& peaks, std::int64_t peakUs);

// The columns of each delete segment, clipped to the strip, as [from, to).
struct PixelRange {
    int from = 0;
    int to = 0;
};
std::vector<PixelRange> SegmentPixels(const TimelineView& view,
                                      const std::vector<Segment>& segments);

}  // namespace velmora
