/*
 * Keeps a set of lanes filled with a plan's jobs until the plan runs out, is stopped or halts on a
 * failure. Begin and JobEnded lead into StartJobs, which fills free lanes and, once nothing runs,
 * hands the result to the plan's callback. No lock guards the shared state, so every call, a job's
 * finish included, has to come on the owner's thread.
 */
#include "ffmpeg/FFmpegScheduler.h"

#include <algorithm>
#include <thread>

namespace velmora {

int CoreLanes(int most) {
    // hardware_concurrency may answer 0 when the count is unknown; the max below then gives one
    // lane.
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::max(1, std::min(most, cores));
}

void FFmpegScheduler::Begin(Plan plan) {
    if (running_) return;  // a running lane's thread would be waited for
    plan_ = std::move(plan);
    end_ = {};
    started_ = 0;
    exhausted_ = false;
    running_ = true;
    const auto count = static_cast<std::size_t>(std::max(1, plan_.lanes));
    if (lanes_.size() != count) {
        lanes_.clear();
        while (lanes_.size() < count) lanes_.push_back(std::make_unique<FFmpegLane>(post_));
    }
    StartJobs();
}

void FFmpegScheduler::Stop() {
    if (!running_) return;
    // Set before the lanes are asked, so that StartJobs and Failed see it when the ends come in;
    // the plan itself ends only with the last busy lane.
    end_.stopped = true;
    for (auto& lane : lanes_)
        if (lane->busy) lane->ffmpeg.Stop();
}

bool FFmpegScheduler::Busy() const {
    return std::any_of(lanes_.begin(), lanes_.end(), [](const auto& lane) { return lane->busy; });
}

void FFmpegScheduler::Progress(FFmpegLane& lane, double fraction) {
    lane.fraction = std::clamp(fraction, 0.0, 1.0);
}

double FFmpegScheduler::Position() const {
    double position = end_.ended;
    // An ended lane keeps its old fraction, so only busy ones count: 3 jobs ended and lanes at 0.5
    // and 0.25 give 3.75.
    for (const auto& lane : lanes_) position += lane->busy ? lane->fraction : 0;
    return position;
}

void FFmpegScheduler::StartJobs() {
    if (starting_) return;  // a job that ended as it started: the loop below goes on
    starting_ = true;
    try {
        const auto halted = [this] {
            return end_.stopped || exhausted_ ||
                   (plan_.failureStopsLater && !end_.failures.empty());
        };
        while (!halted()) {
            FFmpegLane* lane = FreeLane();
            if (!lane) break;
            Job job = plan_.next ? plan_.next() : Job{};
            if (!job) {
                exhausted_ = true;
                break;
            }
            // Marked before the call, since a job may finish inside it and JobEnded ignores a lane
            // that is not busy.
            lane->busy = true;
            lane->fraction = 0;
            lane->order = ++started_;
            job(*lane, [this, lane](int code) { JobEnded(*lane, code); });
        }
    } catch (...) {
        starting_ = false;
        throw;
    }
    starting_ = false;
    if (!running_ || Busy()) return;
    running_ = false;
    auto ended = std::move(plan_.ended);
    if (ended) ended(end_);
}

void FFmpegScheduler::JobEnded(FFmpegLane& lane, int code) {
    if (!lane.busy) return;  // ended once already
    lane.busy = false;
    ++end_.ended;
    if (code == 0) ++end_.succeeded;
    // Failed records as well as decides, so it stands before failureStopsLater: plans without that
    // rule need their failures listed too.
    if (code != 0 && code != kStopped && Failed(lane.order, code) && plan_.failureStopsLater) {
        // As if the jobs had run one after another: those after the failure never began.
        for (auto& other : lanes_)
            if (other->busy && other->order > lane.order) other->ffmpeg.Stop();
    }
    StartJobs();
}

bool FFmpegScheduler::Failed(int order, int code) {
    if (end_.stopped) return false;
    auto& failures = end_.failures;
    // Under that rule a job after the first failure in order was ended by it, or never reached.
    if (plan_.failureStopsLater && !failures.empty() && order > failures.front().order)
        return false;
    auto at = std::find_if(failures.begin(), failures.end(),
                           [order](const JobFailure& failure) { return failure.order > order; });
    // With a failure of job 4 listed, one of job 2 goes in front of it.
    failures.insert(at, {order, code});
    return true;
}

FFmpegLane* FFmpegScheduler::FreeLane() {
    for (auto& lane : lanes_)
        if (!lane->busy) return lane.get();
    return nullptr;
}

}  // namespace velmora
