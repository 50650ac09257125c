// The rule of how many transfers run at once, driven by made-up rounds of transfers.

#include "http/Concurrency.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::http {
namespace {

using namespace std::chrono_literals;

// One round: half as many transfers as the limit end, evenly over a second, moving
// `mbPerSecond`; or a single transfer that the server turned away, begun with the round or at
// the very start (it was running when the limit last came down); or, with `tickMs`, no transfer
// ends while that time passes in ticks of 100 ms.
struct Round {
    // In units of 1e6 bytes a second, so a tick of 100 ms adds a tenth of that. A push-back round
    // leaves it at 0.
    double mbPerSecond = 0;
    bool waiting = true;
    bool pushedBack = false;
    bool begunAtStart = false;
    int tickMs = 0;
};

// Keeps `waiting` true, since a round with nothing waiting would not raise the limit whatever its
// pace.
Round Slow(double mbPerSecond, int ms) { return {mbPerSecond, true, false, false, ms}; }

// Plays a round in which transfers only run. Clock and byte total are the caller's, so the next
// round goes on from them. Slow(10, 500) makes five ticks of 1000000 bytes each, the last one
// exactly 500 ms after the first began.
void Tick(Concurrency& concurrency, const Round& round, Concurrency::Clock::time_point& now,
          std::uint64_t& bytes) {
    for (int ms = 0; ms < round.tickMs; ms += 100) {
        now += 100ms;
        bytes += static_cast<std::uint64_t>(round.mbPerSecond * 1e5);
        concurrency.Tick(now, bytes, round.waiting);
    }
}

struct Case {
    std::string name;
    int initial;
    int cap;
    std::vector<Round> rounds;
    // Needs one entry for each round, because LimitsAfter records the limit once a round, whether
    // the round ticks or ends transfers.
    std::vector<int> limits;  // after each round
};

// Plays a case against a fresh Concurrency and notes the limit after each round. Byte counts
// handed over are running totals, never the amount of one round.
std::vector<int> LimitsAfter(const Case& c) {
    Concurrency concurrency(c.initial, c.cap);
    auto now = Concurrency::Clock::time_point{};
    std::uint64_t bytes = 0;
    concurrency.Begin(now, bytes);
    std::vector<int> limits;
    for (const Round& round : c.rounds) {
        if (round.tickMs > 0) {
            Tick(concurrency, round, now, bytes);
            limits.push_back(concurrency.Limit());
            continue;
        }
        const auto began = round.begunAtStart ? Concurrency::Clock::time_point{} : now;
        // Taken once, so a limit that changes during the round does not change how many transfers
        // end in it. Rounded up so that a limit of 1 still ends one transfer; 12 gives 6.
        int transfers = round.pushedBack ? 1 : (concurrency.Limit() + 1) / 2;
        for (int i = 0; i < transfers; ++i) {
            now += 1000ms / transfers;
            bytes += static_cast<std::uint64_t>(round.mbPerSecond * 1e6 / transfers);
            // Only a transfer that was turned away hands over when it began; that time decides
            // whether it counts against the present limit or was already running when the limit
            // came down.
            concurrency.Ended(now, bytes, round.waiting,
                              round.pushedBack ? std::optional(began) : std::nullopt);
        }
        limits.push_back(concurrency.Limit());
    }
    return limits;
}

TEST(Concurrency, GrowsWhilePaysAndEasesOffWhenPushedBack) {
    // The two differ only in when the transfer began: with its own round, or at time zero, which
    // is before any fall of the limit.
    const Round pushBack{0, true, true}, runningPushBack{0, true, true, true};
    // In the second case 20 doubles the pace of 10 and the limit goes to 32, but 21 is only a
    // twentieth more and the next 20 is no gain, so even 80 no longer raises it. In the case of
    // 400 ms and then 100 ms, the round ends when the two together reach half a second.
    const std::vector<Case> cases = {
        {"doubles while each round is faster, up to the cap",
         8,
         32,
         {{10}, {20}, {30}},
         {16, 32, 32}},
        {"a gain of less than a tenth is none; two such rounds end the growth",
         8,
         128,
         {{10}, {20}, {21}, {20}, {80}},
         {16, 32, 32, 32, 32}},
        {"one flat round between two gains does not end it",
         8,
         128,
         {{10}, {20}, {20}, {30}},
         {16, 32, 32, 64}},
        {"no growth while nothing waits for a slot", 8, 32, {{10, false}, {40, false}}, {8, 8}},
        {"a push-back halves the limit and ends the growth for good",
         8,
         32,
         {{10}, pushBack, {40}, {80}, {160}},
         {16, 8, 8, 8, 8}},
        {"the transfers running when it came down do not halve it again",
         8,
         32,
         {pushBack, runningPushBack, runningPushBack, runningPushBack},
         {4, 4, 4, 4}},
        {"a transfer begun after it came down halves it again",
         8,
         32,
         {pushBack, {10}, pushBack},
         {4, 4, 2}},
        {"never below one transfer", 1, 1, {pushBack, {10}, pushBack}, {1, 1, 1}},
        {"a cap below the start keeps the start", 12, 8, {{10}, {20}}, {12, 12}},
        {"transfers that take longer than half a second: a round ends after it",
         8,
         32,
         {Slow(10, 500), Slow(20, 500), Slow(30, 500)},
         {16, 32, 32}},
        {"no round ends by time before half a second",
         8,
         32,
         {Slow(10, 400), Slow(10, 100), Slow(20, 400)},
         {8, 16, 16}},
        {"a round ended by time is judged like any other",
         8,
         128,
         {Slow(10, 500), Slow(10, 500), Slow(10, 500), Slow(40, 500)},
         {16, 16, 16, 16}},
    };
    for (const Case& c : cases) EXPECT_EQ(LimitsAfter(c), c.limits) << c.name;
}

// The window is 15 s and the last argument is how many transfers run. Eight running bring the
// limit to 4; a report at 14 s comes too early to change it; at 15 s half of eight is 4 again; at
// 30 s half of four gives 2.
TEST(Concurrency, ASlowLinkBringsItToHalfTheRunningOnceAWindowAndEndsTheGrowth) {
    Concurrency concurrency(8, 32);
    auto now = Concurrency::Clock::time_point{};
    concurrency.Begin(now, 0);
    concurrency.SlowLink(now, 15s, 8);
    EXPECT_EQ(concurrency.Limit(), 4);
    concurrency.SlowLink(now + 14s, 15s, 4);
    EXPECT_EQ(concurrency.Limit(), 4) << "the lower limit shows its pace first";
    concurrency.SlowLink(now + 15s, 15s, 8);
    EXPECT_EQ(concurrency.Limit(), 4) << "the eight begun before it still run";
    concurrency.SlowLink(now + 30s, 15s, 4);
    EXPECT_EQ(concurrency.Limit(), 2);
    // Rounds that would have doubled it no longer do.
    std::uint64_t bytes = 0;
    for (int round = 1; round <= 4; ++round) {
        // Each step of 50 s moves 1, 2, 3 and then 4 million bytes, so each round is at least a
        // third faster than the one before and would count as a gain.
        now += 50s;
        bytes += 1000000u * round;
        concurrency.Tick(now, bytes, true);
    }
    EXPECT_EQ(concurrency.Limit(), 2);
    // Half of one transfer would round down to 0, which would leave nothing running.
    concurrency.SlowLink(now + 15s, 15s, 1);
    EXPECT_EQ(concurrency.Limit(), 1) << "never below one transfer";
}

}  // namespace
}  // namespace velmora::http
