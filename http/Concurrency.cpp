#include "http/Concurrency.h"

#include <algorithm>

namespace velmora::http {

Concurrency::Concurrency(int initial, int cap)
    : limit_(std::max(1, initial)), cap_(std::max(limit_, cap)), growing_(cap_ > limit_) {}

void Concurrency::Begin(Clock::time_point now, std::uint64_t bytes) {
    ended_ = 0;
    roundStart_ = now;
    roundBytes_ = bytes;
}

void Concurrency::Ended(Clock::time_point now, std::uint64_t bytes, bool waiting,
                        std::optional<Clock::time_point> pushedBack) {
    // A transfer that was running when the limit came down may be turned away as well: only one
    // that began after it halves the limit again.
    if (pushedBack && *pushedBack >= eased_) {
        eased_ = now;
        limit_ = std::max(1, limit_ / 2);
        growing_ = false;
        return Begin(now, bytes);
    }
    // Half the limit's transfers make a round: judged so soon, the limit reaches 32 from 8 after
    // 12 transfers, which a server slow to answer wants from the start (a lossy path, whose
    // transfers take seconds each, gets there by Tick within a second).
    if (++ended_ >= (limit_ + 1) / 2) EndRound(now, bytes, waiting);
}

void Concurrency::SlowLink(Clock::time_point now, Clock::duration window, int running) {
    if (now < eased_ + window) return;
    eased_ = now;
    limit_ = std::max(1, std::min(limit_, running / 2));
    growing_ = false;
}

void Concurrency::Tick(Clock::time_point now, std::uint64_t bytes, bool waiting) {
    if (now - roundStart_ >= kLongestRound) EndRound(now, bytes, waiting);
}

void Concurrency::EndRound(Clock::time_point now, std::uint64_t bytes, bool waiting) {
    if (growing_ && waiting) Judge(now, bytes);
    Begin(now, bytes);
}

void Concurrency::Judge(Clock::time_point now, std::uint64_t bytes) {
    std::chrono::duration<double> elapsed = now - roundStart_;
    double rate = static_cast<double>(bytes - roundBytes_) / std::max(elapsed.count(), 1e-3);
    if (rate > bestRate_ * 1.1) {
        bestRate_ = rate;
        flatRounds_ = 0;
        limit_ = std::min(cap_, limit_ * 2);
    } else if (++flatRounds_ >= 2) {
        growing_ = false;
    }
}

}  // namespace velmora::http
