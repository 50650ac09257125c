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

void Concurrency::Ended(Clock::time_point now, std::uint64_t bytes, bool waiting, bool pushedBack) {
    // The transfers that were running when the limit came down are turned away too: only one
    // push-back a round counts.
    if (pushedBack && !eased_) {
        limit_ = std::max(1, limit_ / 2);
        growing_ = false;
        eased_ = true;
        return Begin(now, bytes);
    }
    if (++ended_ < limit_) return;
    eased_ = false;
    if (growing_ && waiting) Judge(now, bytes);
    Begin(now, bytes);
}

void Concurrency::Judge(Clock::time_point now, std::uint64_t bytes) {
    std::chrono::duration<double> elapsed = now - roundStart_;
    double rate = static_cast<double>(bytes - roundBytes_) / std::max(elapsed.count(), 1e-3);
    if (rate > bestRate_ * 1.1) {
        bestRate_ = rate;
        flatRounds_ = 0;
        limit_ = std::min(cap_, limit_ + (limit_ + 1) / 2);
    } else if (++flatRounds_ >= 2) {
        growing_ = false;
    }
}

}  // namespace velmora::http
