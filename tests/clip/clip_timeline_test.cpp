// The timeline's logic without a display: the frames of a video (steps, key frames, the frame a
// still shows, checked on frame-numbered videos with the real ffmpeg), the strip's maths, and
// the strip's pictures made in the background and read back from the cache.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "clip/logic/ClipCommands.h"
#include "clip/logic/ClipEditor.h"
#include "clip/logic/FrameClock.h"
#include "clip/logic/StripMaker.h"
#include "clip/logic/Timeline.h"
#include "platform/process.h"
#include "tests/clip/ClipTestSupport.h"
#include "tests/clip/FakeClipView.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::FakeClipView;
using test::RecordingDialogs;

// Frames every 40 ms from 80 ms (the picture starts after the sound), shown in file order
// I P B B: keys at 80 ms and 400 ms.
FrameClock SmallClock() {
    std::vector<VideoPacket> packets;
    for (int frame = 0; frame < 12; ++frame)
        packets.push_back({80000 + frame * 40000, 0, frame % 8 == 0});
    std::swap(packets[2], packets[3]);  // decoding order differs from showing order
    return FrameClock(packets);
}

TEST(FrameClock, FramesStepsAndKeys) {
    const FrameClock clock = SmallClock();
    ASSERT_EQ(clock.Count(), 12);
    EXPECT_EQ(clock.FrameUs(), 40000);
    struct Row {
        std::int64_t us;
        int frame;
        std::int64_t back, on;  // one frame back and on
        std::optional<std::int64_t> keyBefore, keyAfter;
    } rows[] = {
        {0, 0, 80000, 120000, std::nullopt, 400000},  // before the picture: its first frame
        {80000, 0, 80000, 120000, std::nullopt, 400000},
        {119999, 0, 80000, 120000, std::nullopt, 400000},
        {120000, 1, 80000, 160000, 80000, 400000},
        {400000, 8, 360000, 440000, 80000, std::nullopt},
        {439999, 8, 360000, 440000, 80000, std::nullopt},
        {5000000, 11, 480000, 520000, 400000, std::nullopt},  // past the end: the last
    };
    for (const Row& row : rows) {
        EXPECT_EQ(clock.FrameAt(row.us), row.frame) << row.us;
        EXPECT_EQ(clock.Step(row.us, -1), row.back) << row.us;
        EXPECT_EQ(clock.Step(row.us, 1), row.on) << row.us;
        EXPECT_EQ(clock.KeyBefore(row.us), row.keyBefore) << row.us;
        EXPECT_EQ(clock.KeyAfter(row.us), row.keyAfter) << row.us;
    }
    EXPECT_EQ(clock.Step(200000, -100), 80000);
    EXPECT_EQ(clock.Step(200000, 100), 520000);
    const FrameClock none;
    EXPECT_EQ(none.FrameAt(5), -1);
    EXPECT_EQ(none.Step(777, 1), 777);
    EXPECT_FALSE(none.KeyAfter(0));
}

TEST(FrameClock, TimeTexts) {
    EXPECT_EQ(FineTimeText(0), "00:00.00");
    EXPECT_EQ(FineTimeText(603999999), "10:03.99");
    EXPECT_EQ(FineTimeText(3599990000), "59:59.99");
    EXPECT_EQ(PositionText(603000000, 3600, 15075), "10:03.00 / 60:00 - frame 15075");
    EXPECT_EQ(PositionText(1500000, 4, -1), "00:01.50 / 00:04");
}

TEST(FrameClock, StillsSeekToTheKeyFrameAndSkipToHalfwayBeforeTheFrame) {
    const FrameClock clock = SmallClock();
    struct Row {
        std::int64_t us, seek, skip;
    } rows[] = {
        {0, 80000, 0},            // the first frame: no skip
        {200000, 80000, 100000},  // frame 3 (200 ms): from 180 ms
        {400000, 400000, 0},      // a key frame itself
        {470000, 400000, 20000},  // frame 9 (440 ms): from 420 ms
        {560000, 560000, 0},      // past the last frame's end: none there
    };
    for (const Row& row : rows) {
        StillSeek seek = StillSeekAt(clock, row.us);
        EXPECT_EQ(seek.seekUs, row.seek) << row.us;
        EXPECT_EQ(seek.skipUs, row.skip) << row.us;
    }
}

// The still at a time is the frame that shows then, and its number the one the time text
// gives, whatever the container: also in an MPEG-TS (where a seek between key frames starts
// decoding mid-stream, and found frames a second late) and in an MP4 whose picture starts two
// frames after its sound (its frame 0 shows from 0.08 s).
TEST(ClipStills, ShowTheFrameAtTheirTime) {
    const test::NumberedMedia& media = test::FrameNumberMedia();
    test::ScopedTemp temp;
    test::RealFFmpegOnPath ffmpeg;
    for (const fs::path& file : {media.mp4, media.lateMp4, media.ts}) {
        FakeClipView view;
        RecordingDialogs dialogs;
        test::EventQueue events;
        ClipEditor editor(view, dialogs, events.Poster());
        editor.PrepareWorkDir();
        editor.LoadFile(file.string());
        ASSERT_TRUE(test::Settle(events, editor));
        ASSERT_EQ(editor.Frames().Count(), 750) << file;
        EXPECT_EQ(test::ShownFrameNumber(view.image), 0) << file;
        for (std::int64_t us :
             {1000000, 1880000, 1920000, 10000000, 10020000, 17370000, 29900000}) {
            editor.ShowFrameAt(us);
            ASSERT_TRUE(test::Settle(events, editor));
            const int frame = editor.Frames().FrameAt(us);
            EXPECT_EQ(test::ShownFrameNumber(view.image), frame) << file << " at " << us;
            // Where picture and sound start together, frame N starts at N / 25 s.
            if (file == media.mp4) {
                EXPECT_EQ(frame, us / 40000) << file << " at " << us;
            }
        }
    }
}

TEST(Timeline, PixelsAndTimes) {
    TimelineView view{60000000, 40000, 0, 0, 600};
    EXPECT_EQ(SpanUs(view), 60000000);
    EXPECT_EQ(TimeAtPixel(view, 300), 30000000);
    EXPECT_EQ(PixelAt(view, 30000000), 300);
    EXPECT_EQ(TimeAtPixel(view, -5), 0);
    EXPECT_EQ(TimeAtPixel(view, 900), 60000000);
    view.startUs = 10000000;
    view.spanUs = 6000000;
    EXPECT_EQ(TimeAtPixel(view, 100), 11000000);
    EXPECT_EQ(PixelAt(view, 9000000), -100);
}

TEST(Timeline, ZoomsFromTheWholeVideoToSingleFramesAroundItsAnchor) {
    const TimelineView whole{60000000, 40000, 0, 0, 600};
    // The anchor keeps its place on the strip.
    TimelineView in = Zoomed(whole, 2, 15000000);
    EXPECT_EQ(SpanUs(in), 30000000);
    EXPECT_EQ(PixelAt(in, 15000000), PixelAt(whole, 15000000));
    // All the way in: a frame is kFramePixels wide; no further.
    TimelineView deep = whole;
    for (int i = 0; i < 40; ++i) deep = Zoomed(deep, 2, 59990000);
    EXPECT_EQ(SpanUs(deep), 40000 * (600 / kFramePixels));
    EXPECT_EQ(PixelAt(deep, 59990000 + 40000) - PixelAt(deep, 59990000), kFramePixels);
    EXPECT_LE(deep.startUs + SpanUs(deep), 60000000) << "within the video";
    // All the way out: the whole video from its start.
    for (int i = 0; i < 40; ++i) deep = Zoomed(deep, 0.5, 59990000);
    EXPECT_EQ(SpanUs(deep), 60000000);
    EXPECT_EQ(deep.startUs, 0);
}

TEST(Timeline, FollowsAndScrollsWithinTheVideo) {
    const TimelineView view{60000000, 40000, 10000000, 10000000, 600};
    struct Row {
        std::int64_t position, start;
    } rows[] = {
        {15000000, 10000000},                        // within: stays
        {20000000, 20000000},                        // off the right edge: the next page
        {29000000, 20000000}, {45000000, 44000000},  // a jump: a tenth in
        {2000000, 1000000},   {500000, 0},
        {59000000, 50000000},  // near the end: the last span
    };
    for (const Row& row : rows)
        EXPECT_EQ(Following(view, row.position).startUs, row.start) << row.position;
    EXPECT_EQ(Scrolled(view, -1000000).startUs, 9000000);
    EXPECT_EQ(Scrolled(view, -20000000).startUs, 0);
    EXPECT_EQ(Scrolled(view, 80000000).startUs, 50000000);
}

TEST(Timeline, ThumbnailsWaveAndSegmentsOnTheStrip) {
    const TimelineView view{10000000, 40000, 0, 0, 100};
    // Ten thumbnails a second apart, each 20 pixels (2 s) wide: the one nearest each middle.
    std::vector<ThumbPlace> places = ThumbPlaces(view, 1000000, 10, 20);
    ASSERT_EQ(places.size(), 5u);
    for (size_t i = 0; i < places.size(); ++i) {
        EXPECT_EQ(places[i].x, static_cast<int>(i) * 20);
        EXPECT_EQ(places[i].index, static_cast<int>(i) * 2 + 1);
    }
    // Zoomed into a second: every place shows the thumbnail of that second.
    for (const ThumbPlace& place :
         ThumbPlaces({10000000, 40000, 4000000, 1000000, 100}, 1000000, 10, 20))
        EXPECT_EQ(place.index, 4);
    // Peaks every 10 ms: each 100 ms column its loudest.
    std::vector<std::uint8_t> peaks(1000, 10);
    peaks[55] = 200;
    peaks[999] = 90;
    std::vector<std::uint8_t> columns = ColumnPeaks(view, peaks, 10000);
    ASSERT_EQ(columns.size(), 100u);
    EXPECT_EQ(columns[5], 200);
    EXPECT_EQ(columns[4], 10);
    EXPECT_EQ(columns[99], 90);
    EXPECT_EQ(ColumnPeaks(view, {}, 10000)[0], 0);
    // Segments clipped to the strip.
    std::vector<PixelRange> ranges =
        SegmentPixels({10000000, 40000, 2000000, 5000000, 100}, {{0, 1}, {1, 3}, {6, 20}});
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].from, 0);
    EXPECT_EQ(ranges[0].to, 20);
    EXPECT_EQ(ranges[1].from, 80);
    EXPECT_EQ(ranges[1].to, 100);
}

TEST(StripMaker, SplitsWhatArrivesIntoWholeJpegsAndPeaks) {
    const std::string a =
        "\xFF\xD8\xFF\xE0"
        "aaaa\xFF\x00\xFF\xD9";
    const std::string b =
        "\xFF\xD8\xFF\xDB"
        "bb\xFF\xD9";
    std::string bytes = a + b.substr(0, 3);
    EXPECT_EQ(TakeJpegs(bytes, false), std::vector<std::string>{a});
    EXPECT_EQ(bytes, b.substr(0, 3));
    bytes += b.substr(3);
    EXPECT_TRUE(TakeJpegs(bytes, false).empty()) << "the last one may still grow";
    EXPECT_EQ(TakeJpegs(bytes, true), std::vector<std::string>{b});
    EXPECT_TRUE(bytes.empty());

    // Samples 100, -32768 | 16384, 0 | 7 (half a sample pair left).
    std::string pcm("\x64\x00\x00\x80\x00\x40\x00\x00\x07", 9);
    EXPECT_EQ(TakePeaks(pcm, 2, false), (std::vector<std::uint8_t>{255, 127}));
    EXPECT_EQ(pcm.size(), 1u);
    EXPECT_EQ(ThumbStepUs(60000000), 1000000);
    EXPECT_EQ(ThumbStepUs(600000000), 6250000);
    EXPECT_EQ(ThumbStepUs(3600000000), 37500000);
}

// The whole video is covered first, each thumbnail once; one not made yet borrows the nearest
// made before it, if any; those the strip shows move to the front.
TEST(StripMaker, MakesTheCoarseGridFirstAndWhatTheStripShows) {
    EXPECT_EQ(CoarseFirst(6), (std::vector<int>{0, 4, 2, 1, 3, 5}));
    std::vector<int> order = CoarseFirst(96);
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 3), (std::vector<int>{0, 64, 32}));
    std::sort(order.begin(), order.end());
    for (int k = 0; k < 96; ++k) EXPECT_EQ(order[static_cast<size_t>(k)], k);

    const std::vector<std::string> thumbs{"", "b", "", "", "e", ""};
    EXPECT_EQ(MadeAtOrBefore(thumbs, 0), -1);
    EXPECT_EQ(MadeAtOrBefore(thumbs, 1), 1);
    EXPECT_EQ(MadeAtOrBefore(thumbs, 3), 1);
    EXPECT_EQ(MadeAtOrBefore(thumbs, 5), 4);
    EXPECT_EQ(MadeAtOrBefore(thumbs, 9), 4);
}

// Made in the background, arriving piece by piece; read back from the cache the second time,
// and made again once the file has changed.
TEST(StripMaker, MakesThePicturesOnceAndReadsThemFromTheCache) {
    const test::NumberedMedia& media = test::FrameNumberMedia();
    test::ScopedTemp temp;
    test::RealFFmpegOnPath ffmpeg;
    test::TempFolder cache("cache");
    test::TempFolder work("work");
    const fs::path video = work.Path() / "video.mp4";
    fs::copy_file(media.mp4, video);
    test::EventQueue events;
    int changes = 0;
    StripMaker maker(events.Poster(), [&] { ++changes; });
    auto load = [&] {
        changes = 0;
        maker.Load(video.string(), 30000000, cache.Path().string(), work / "");
        return events.RunUntil(
            [&] { return maker.Pictures().thumbsDone && maker.Pictures().peaksDone; });
    };
    ASSERT_TRUE(load());
    EXPECT_FALSE(maker.FromCache());
    const StripPictures made = maker.Pictures();
    EXPECT_EQ(made.stepUs, 1000000);
    EXPECT_NEAR(static_cast<double>(made.thumbs.size()), 30, 1);
    EXPECT_NEAR(static_cast<double>(made.peaks.size()), 3000, 10);
    // The tone (an eighth of full scale) throughout.
    EXPECT_NEAR(*std::min_element(made.peaks.begin() + 100, made.peaks.end() - 100), 31, 3);
    std::vector<std::uint8_t> sorted = made.peaks;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_NEAR(sorted[sorted.size() / 2], 31, 2);
    // Each thumbnail is a picture of the video: thumbnail k shows the key frame at or before
    // k seconds.
    const std::string packets = work / "packets.txt";
    ASSERT_EQ(
        platform::RunChild({CmdVideoPackets(fs::path(test::RealFFmpeg()).parent_path() / "ffprobe",
                                            video.string()),
                            {},
                            packets,
                            -1}),
        0);
    const FrameClock frames(VideoPacketsFromProbe(test::ReadFile(packets)));
    for (size_t k = 0; k < made.thumbs.size(); k += 4) {
        const std::string file = work / ("thumb" + std::to_string(k) + ".jpg");
        std::ofstream(file, std::ios::binary) << made.thumbs[k];
        auto image = DecodeJpegFile(file);
        ASSERT_TRUE(image) << k;
        EXPECT_EQ(image->height, 54);
        const std::vector<std::int64_t>& keys = frames.Keys();
        const std::int64_t key =
            *std::prev(std::upper_bound(keys.begin(), keys.end(), k * std::int64_t{1000000}));
        EXPECT_EQ(test::ShownFrameNumber(*image), frames.FrameAt(key)) << k;
    }

    ASSERT_TRUE(load());
    EXPECT_TRUE(maker.FromCache());
    EXPECT_EQ(maker.Pictures().thumbs, made.thumbs);
    EXPECT_EQ(maker.Pictures().peaks, made.peaks);
    EXPECT_EQ(changes, 1) << "all at once";

    fs::last_write_time(video, fs::last_write_time(video) + std::chrono::seconds(5));
    ASSERT_TRUE(load());
    EXPECT_FALSE(maker.FromCache()) << "the file changed";
}

}  // namespace
}  // namespace velmora
