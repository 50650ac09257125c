#pragma once
// How many transfers run at once. It starts at `initial` and, while fetches wait for a slot,
// doubles after each round (half as many ended transfers as the limit, or half a second when
// that comes first) whose rate beat the best round before it by a tenth; two rounds in a row
// without such a gain end the growth. A server that pushes back (429, 503, a refused connection)
// halves the limit and ends the growth for good, so that a server that limits its connections is
// not pressed again; transfers that were running when it came down do not halve it again. A
// slow link, on which each transfer gets less than the speed floor while the download as a whole
// does not (SpeedFloor.h), brings it down to half the transfers running, at most once a window,
// and ends the growth.

#include <chrono>
#include <cstdint>
#include <optional>

namespace velmora::http {

class Concurrency {
public:
    using Clock = std::chrono::steady_clock;

    // `cap` below `initial` keeps the limit at `initial`.
    Concurrency(int initial, int cap);

    int Limit() const { return limit_; }
    int Cap() const { return cap_; }
    // Transfers begin (again) at `now`, with `bytes` received so far: a new round begins.
    void Begin(Clock::time_point now, std::uint64_t bytes);
    // A transfer ended at `now`, with `bytes` received by all so far; `waiting`: fetches wait for
    // a slot; `pushedBack`: when it began, if the server turned it away for its load.
    void Ended(Clock::time_point now, std::uint64_t bytes, bool waiting,
               std::optional<Clock::time_point> pushedBack);
    // Time passes: a round that has lasted its longest ends, ended transfers or not, so that
    // transfers slower than that (a lossy or distant path) do not hold the growth back.
    void Tick(Clock::time_point now, std::uint64_t bytes, bool waiting);
    // The `running` transfers are below the speed floor on a link that is not (SpeedFloor.h):
    // at most half as many run, unless the limit came down less than `window` ago, so that the
    // lower one shows its pace first.
    void SlowLink(Clock::time_point now, Clock::duration window, int running);

private:
    static constexpr std::chrono::milliseconds kLongestRound{500};

    // Ends the round: judged when fetches wait; a new round begins.
    void EndRound(Clock::time_point now, std::uint64_t bytes, bool waiting);
    // At the end of a round with fetches waiting: grows when the round was faster.
    void Judge(Clock::time_point now, std::uint64_t bytes);

    int limit_;
    int cap_;
    bool growing_;
    Clock::time_point eased_ = Clock::time_point::min();  // when the limit last came down
    int ended_ = 0;                                       // transfers ended in this round
    int flatRounds_ = 0;                                  // rounds in a row without a gain
    double bestRate_ = 0;                                 // bytes a second of the best round
    Clock::time_point roundStart_{};
    std::uint64_t roundBytes_ = 0;
};

}  // namespace velmora::http
