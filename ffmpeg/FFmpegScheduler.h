#pragma once
// ffmpeg runs side by side: the jobs of a plan (the batch's items, the clip export's parts), each
// started in its order on a free lane with a runner of its own, and one rule for how they end.
// - A job that fails is reported in the order of the plan, not in the order the jobs end: the
//   failures come back sorted, as if the jobs had run one after another.
// - A plan may have a failure stop the jobs after it (those before it go on and may fail in
//   their turn); otherwise every job runs.
// - Stop ends every running job and starts none after; a failure that ends after Stop is not
//   reported (Stop ended it, or it would not have been reached).
// Everything runs on the owner's thread, driven by the runners' posted ends.

#include <functional>
#include <memory>
#include <vector>

#include "ffmpeg/FFmpegRun.h"

namespace velmora {

// As many lanes as the machine has cores, at most `most` and at least 1.
int CoreLanes(int most);

// Where one job runs: its runner, its place in the plan and how far it has come.
struct FFmpegLane {
    explicit FFmpegLane(Post post) : ffmpeg(std::move(post)) {}
    FFmpegRunner ffmpeg;
    int order = 0;        // the job's, counted from 1 in the order planned
    double fraction = 0;  // of its job, 0 to 1 (see FFmpegScheduler::Progress)
    bool busy = false;
};

// A job that failed: its order and the code it ended with.
struct JobFailure {
    int order = 0;
    int code = 0;
};

// How a plan ended.
struct PlanEnd {
    int ended = 0;                       // the jobs started, each of which has ended
    int succeeded = 0;                   // of them, those that ended with 0
    bool stopped = false;                // Stop came while the plan ran
    std::vector<JobFailure> failures{};  // in the plan's order; never a job that Stop ended
};

class FFmpegScheduler {
public:
    // A job's end, called once on the owner's thread: 0 when it did its work, kStopped when
    // Stop ended it, any other code when it failed.
    using Finish = std::function<void(int code)>;
    // Starts a job on `lane` (lane.ffmpeg, one run after another) and returns.
    using Job = std::function<void(FFmpegLane& lane, Finish finish)>;

    struct Plan {
        int lanes = 1;  // at least 1
        // A failure ends the jobs after it in order and starts no more.
        bool failureStopsLater = false;
        // The next job in order; an empty Job when the plan has no more. Asked when a lane is
        // free, so that a job can be found as it is reached.
        std::function<Job()> next;
        // Called once, when no job runs and none is left to start (at once for an empty plan).
        std::function<void(const PlanEnd&)> ended;
    };

    explicit FFmpegScheduler(Post post) : post_(std::move(post)) {}

    // Starts the first jobs on free lanes and returns. Only while no plan runs.
    void Begin(Plan plan);
    // Asks every running job's run to end (FFmpegRunner::Stop); no job starts after.
    void Stop();
    bool Busy() const;
    // A job's progress: its lane's fraction, clamped to 0..1.
    static void Progress(FFmpegLane& lane, double fraction);
    // The jobs ended and the parts done of those running, in jobs.
    double Position() const;
    // The jobs that have ended.
    int Ended() const { return end_.ended; }
    // The order of the job that started last.
    int Newest() const { return started_; }

private:
    void StartJobs();
    void JobEnded(FFmpegLane& lane, int code);
    // Records a failure by the plan's rule; true when it is reported.
    bool Failed(int order, int code);
    FFmpegLane* FreeLane();

    Post post_;
    std::vector<std::unique_ptr<FFmpegLane>> lanes_;
    Plan plan_;
    PlanEnd end_;
    int started_ = 0;
    bool running_ = false;
    bool exhausted_ = false;  // plan_.next gave no more
    bool starting_ = false;   // inside StartJobs: a job that ends at once is counted there
};

}  // namespace velmora
