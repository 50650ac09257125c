// ffmpeg's progress: the figures read from its output, and their text.

#include <gtest/gtest.h>

#include "ffmpeg/FFmpegProgress.h"

namespace velmora {
namespace {

// A negative figure means not known, and its part is left out together with its separator. The
// percentage is cut, not rounded, so 0.999 shows 99% and 100% is kept for the end, while seconds
// go to the nearest: 59.6 becomes 1:00. From an hour on, hours are added: 3725.4 is 1:02:05. The
// speed 2.25 is an exact tie and prints as 2.2.
TEST(ProgressText, FiguresThatAreKnown) {
    struct Row {
        const char* name;
        ProgressFigures figures;
        const char* text;
    } rows[] = {
        {"all three", {0.42, 83, 3.1}, "42% - 1:23 left - 3.1x"},
        {"percent rounded down", {0.999, 0.4, 1}, "99% - 0:00 left - 1.0x"},
        {"done", {1, 0, 2.25}, "100% - 0:00 left - 2.2x"},
        {"beyond the end held at 100", {1.3, -1, -1}, "100%"},
        {"an hour and more left", {0.01, 3725.4, 0.5}, "1% - 1:02:05 left - 0.5x"},
        {"seconds rounded", {0.5, 59.6, 1}, "50% - 1:00 left - 1.0x"},
        {"no speed yet", {0, -1, -1}, "0%"},
        {"length unknown", {-1, -1, 4}, "4.0x"},
        {"nothing known", {-1, -1, -1}, ""},
    };
    for (const auto& row : rows) EXPECT_EQ(ProgressText(row.figures), row.text) << row.name;
}

// Without a Duration line the result is -1; a line that is there but unreadable gives 0. Parts are
// judged one by one: "01:x5:06.25" keeps 3600 + 6.25, and "-1:02:03.00" keeps 2 * 60 + 3 = 123. A
// one-digit hour spoils the whole value.
TEST(DurationSeconds, ReadsTheFirstDurationLine) {
    struct Row {
        const char* name;
        const char* text;
        double seconds;
    } rows[] = {
        {"input", "  Duration: 00:01:23.45, start: 1.400000, bitrate: 845 kb/s", 83.45},
        {"hours", "Duration: 02:00:00.00,", 7200},
        {"first of two", "Duration: 00:00:04.00, x\n  Duration: 00:00:09.00", 4},
        {"not known", "  Duration: N/A, start: 0.000000, bitrate: N/A", 0},
        {"none", "Input #0, mpegts, from 'a.ts':", -1},
        {"cut short", "Duration: 00:0", 0},
        {"a hundred hours", "Duration: 100:00:01.50, start: 0.000000", 360001.5},
        {"a thousand hours", "Duration: 1234:05:06.00,", 1234 * 3600 + 5 * 60 + 6},
        {"malformed minutes count as 0", "Duration: 01:x5:06.25, start", 3606.25},
        {"malformed hours count as 0", "Duration: -1:02:03.00,", 123},
        {"malformed seconds count as 0, with their fraction", "Duration: 00:02:0x.50,", 120},
        {"one hour digit is malformed", "Duration: 1:02:03.00,", 0},
        {"no fraction", "Duration: 00:00:07, start", 7},
    };
    for (const auto& row : rows)
        EXPECT_DOUBLE_EQ(DurationSeconds(row.text), row.seconds) << row.name;
}

TEST(ProgressReader, FollowsTheLinesAsTheyCome) {
    ProgressReader reader;
    EXPECT_EQ(reader.Figures().fraction, -1) << "no length yet";
    reader.FeedErrors("Input #0, mov,mp4 from 'a.mp4':\n  Durat");
    // The line was cut inside the word, so the reader must join the pieces. The later 99 seconds
    // must not replace the 10.
    reader.FeedErrors("ion: 00:00:10.00, start: 0.0\r\n  Duration: 00:00:99.00\n");
    reader.FeedOutput("frame=10\nout_time_us=2500");
    EXPECT_EQ(reader.Figures().fraction, 0) << "a line counts once it is whole";
    // Completes the number to 2500000 microseconds: 2.5 of 10 seconds is 0.25, and the remaining
    // 7.5 seconds at speed 2.5 take 3.
    reader.FeedOutput("000\nspeed=2.5x\nprogress=continue\n");
    ProgressFigures figures = reader.Figures();
    EXPECT_DOUBLE_EQ(figures.fraction, 0.25);
    EXPECT_DOUBLE_EQ(figures.speed, 2.5);
    EXPECT_DOUBLE_EQ(figures.secondsLeft, 3);
    reader.FeedOutput("out_time_us=N/A\nspeed=N/A\n");
    EXPECT_DOUBLE_EQ(reader.Figures().fraction, 0.25) << "N/A keeps the last figure";
    EXPECT_EQ(reader.Figures().speed, -1);
    EXPECT_FALSE(reader.Ended());
    // 9.9 of 10 seconds would be 0.99; the end line makes it a full 1.
    reader.FeedOutput("out_time_us=9900000\nprogress=end\n");
    EXPECT_TRUE(reader.Ended());
    EXPECT_EQ(reader.Figures().fraction, 1);
}

// One second of the given 4 is 0.25; measured against the input's hour it would be close to 0.
TEST(ProgressReader, AKnownLengthWinsOverTheInputs) {
    ProgressReader reader(4);
    reader.FeedErrors("  Duration: 01:00:00.00, start: 0\n");
    reader.FeedOutput("out_time_us=1000000\n");
    EXPECT_DOUBLE_EQ(reader.Figures().fraction, 0.25);
}

// The options go before the command's own arguments, and pipe:1 sends the progress lines to
// standard output, apart from the messages on the error stream.
TEST(WithProgress, AddsTheOptionsAfterTheProgram) {
    EXPECT_EQ(WithProgress({"/usr/bin/ffmpeg", "-y", "-i", "in", "out"}),
              (Command{"/usr/bin/ffmpeg", "-progress", "pipe:1", "-stats_period", "0.1", "-nostats",
                       "-y", "-i", "in", "out"}));
}

}  // namespace
}  // namespace velmora
