// The speed floor: what a window of samples moved, and which transfers it fails.

#include <gtest/gtest.h>

#include <string>

#include "http/SpeedFloor.h"

namespace velmora::http {
namespace {

using namespace std::chrono_literals;

// Samples are running totals, and the result is the newest total less that of the last sample at
// or before the window's start. At 15 s the window opens at 5 s, so the sample at 4 s counts: 5500
// - 4000 = 1500. At 40 s it opens at 30 s, where the total was already 5600.
TEST(MovedBytes, CountsWhatTheLastWindowMoved) {
    MovedBytes moved(10s);
    const auto start = MovedBytes::Clock::time_point{};
    moved.Add(start, 0);
    moved.Add(start + 4s, 4000);
    // No value differs from zero here: zero would say that nothing moved, while too short a
    // history says nothing yet.
    EXPECT_EQ(moved.OverWindow(), std::nullopt) << "the samples do not span a window yet";
    moved.Add(start + 10s, 5000);
    EXPECT_EQ(moved.OverWindow(), 5000u);
    moved.Add(start + 15s, 5500);
    EXPECT_EQ(moved.OverWindow(), 1500u) << "from the last sample at or before the window";
    moved.Add(start + 21s, 5600);
    EXPECT_EQ(moved.OverWindow(), 600u) << "the sample at 10 s opens the window now";
    moved.Add(start + 40s, 5600);
    EXPECT_EQ(moved.OverWindow(), 0u) << "nothing since the last sample";
}

// A transfer under 15360 bytes is judged by the share each running one could have. Eight sharing
// 245760 bytes have 30720 each, exactly twice the floor, so the slow one is stalled; one byte less
// makes it a slow link. With 120 bytes among eight, the link is no excuse.
TEST(SpeedFloor, FailsAStallOrADripButNotASharedSlowLink) {
    using Pace = SpeedFloor::Pace;
    const SpeedFloor floor{1024, 15s};  // 15360 bytes a window
    struct Row {
        const char* name;
        WindowBytes moved;
        Pace pace;
    } rows[] = {
        {"at the floor", {15360, 15360, 15360, 1}, Pace::Enough},
        {"above it, however the others fare", {20000, 90000000, 90000000, 32}, Pace::Enough},
        {"a lone transfer below it", {15359, 15359, 15359, 1}, Pace::Stalled},
        {"nothing moves", {0, 0, 0, 8}, Pace::Stalled},
        {"every transfer drips", {15, 120, 120, 8}, Pace::Stalled},
        {"one drips while the others flow", {15, 3000000, 3000000, 8}, Pace::Stalled},
        {"3 KB/s shared by eight", {5760, 46080, 46080, 8}, Pace::SlowLink},
        {"nothing for one of them on it", {0, 46080, 46080, 8}, Pace::SlowLink},
        {"a share just under twice the floor", {0, 245759, 245759, 8}, Pace::SlowLink},
        {"twice the floor: the one below it lags", {15359, 245760, 245760, 8}, Pace::Stalled},
        {"the last one, its turn still to come", {1294, 46080, 1294, 1}, Pace::SlowLink},
        {"one beside a lone drip", {15, 61440, 61440, 2}, Pace::Stalled},
    };
    for (const Row& row : rows) EXPECT_EQ(floor.Judge(row.moved), row.pace) << row.name;
}

}  // namespace
}  // namespace velmora::http
