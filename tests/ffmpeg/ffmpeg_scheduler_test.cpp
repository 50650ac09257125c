// The scheduler of jobs side by side: their order, their lanes, which failure is reported and
// what Stop does, with real ffmpeg runs, shell commands standing in for ffmpeg, and jobs that end
// when the test says so.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "ffmpeg/FFmpegScheduler.h"
#include "tests/support/EventQueue.h"
#include "tests/support/TestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using test::TempFolder;

class FFmpegSchedulerTest : public ::testing::Test {
protected:
    // Runs `plan` (its `ended` filled here) until it has ended.
    PlanEnd RunPlan(FFmpegScheduler::Plan plan) {
        plan.ended = [this](const PlanEnd& end) {
            EXPECT_FALSE(end_.has_value()) << "ended once";
            end_ = end;
        };
        scheduler_.Begin(std::move(plan));
        EXPECT_TRUE(queue_.RunUntil([this] { return end_.has_value(); }));
        return end_.value_or(PlanEnd{-1});
    }
    // A plan of `jobs` in order.
    static std::function<FFmpegScheduler::Job()> InOrder(std::vector<FFmpegScheduler::Job> jobs) {
        return [jobs = std::move(jobs), next = std::size_t{0}]() mutable {
            return next < jobs.size() ? jobs[next++] : FFmpegScheduler::Job{};
        };
    }
    // A job that runs `command` on its lane, noting its order as it starts and its code as it
    // ends.
    FFmpegScheduler::Job Running(Command command, std::function<void()> afterEnd = {}) {
        return [this, command, afterEnd](FFmpegLane& lane, FFmpegScheduler::Finish finish) {
            started_.push_back(lane.order);
            busyMost_ = std::max(busyMost_, ++busy_);
            FFmpegRequest request{command};
            request.stopAtOnce = true;
            lane.ffmpeg.RunProcess(
                request, {}, [this, order = lane.order, finish, afterEnd](const FFmpegEnd& end) {
                    --busy_;
                    codes_[order] = end.code;
                    finish(end.code);
                    if (afterEnd) afterEnd();
                });
        };
    }
    // A shell command that waits until `file` exists, then ends with `code`.
    static Command AfterFile(const fs::path& file, int code) {
        return {"/bin/sh", "-c",
                "while [ ! -e \"$1\" ]; do sleep 0.05; done; exit " + std::to_string(code), "sh",
                file.string()};
    }
    static Command Exit(int code) { return {"/bin/sh", "-c", "exit " + std::to_string(code)}; }

    test::EventQueue queue_;
    FFmpegScheduler scheduler_{queue_.Poster()};
    std::optional<PlanEnd> end_;
    std::vector<int> started_;
    std::map<int, int> codes_;  // by order
    int busy_ = 0;
    int busyMost_ = 0;
    TempFolder dir_{"scheduler"};
};

// Real ffmpeg runs, more than there are lanes: each starts in the order of the plan, never more
// at once than the lanes, and the plan ends once, after the last.
TEST_F(FFmpegSchedulerTest, RunsEveryJobInOrderOnTheLanesGiven) {
    const Command encode = {
        test::RealFFmpeg(),        "-hide_banner", "-nostdin", "-f", "lavfi", "-i",
        "testsrc=d=0.3:s=160x120", "-f",           "null",     "-"};
    FFmpegScheduler::Plan plan;
    plan.lanes = 2;
    plan.next = InOrder(
        {Running(encode), Running(encode), Running(encode), Running(encode), Running(encode)});
    PlanEnd end = RunPlan(std::move(plan));
    EXPECT_EQ(started_, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(busyMost_, 2);
    EXPECT_EQ(end.ended, 5);
    EXPECT_EQ(end.succeeded, 5);
    EXPECT_FALSE(end.stopped);
    EXPECT_TRUE(end.failures.empty());
    EXPECT_FALSE(scheduler_.Busy());
}

// Job 2 fails first; job 1 fails later. The failures come in the plan's order whichever ended
// first; where a failure stops the jobs after it, job 3 (running) is ended and job 4 never
// starts, and neither is reported.
TEST_F(FFmpegSchedulerTest, FailuresComeInThePlansOrderNotInTheOrderTheyEnded) {
    struct Row {
        bool failureStopsLater;
        std::vector<int> started;
        std::vector<std::pair<int, int>> failures;  // order, code
        int succeeded;
    };
    for (const Row& row : {Row{false, {1, 2, 3, 4}, {{1, 3}, {2, 5}, {4, 4}}, 1},
                           Row{true, {1, 2, 3}, {{1, 3}, {2, 5}}, 0}}) {
        SCOPED_TRACE(row.failureStopsLater);
        end_.reset();
        started_.clear();
        codes_.clear();
        const fs::path go = dir_.Path() / (row.failureStopsLater ? "go-stops" : "go-runs");
        const fs::path third = go.string() + "-3";
        FFmpegScheduler::Plan plan;
        plan.lanes = 3;
        plan.failureStopsLater = row.failureStopsLater;
        // Job 2's end lets job 1 end: job 1's failure comes second in time. Job 3 waits for job
        // 1's end, or for ever where the failure of job 2 is to end it.
        const bool stops = row.failureStopsLater;
        plan.next = InOrder({Running(AfterFile(go, 3),
                                     [stops, third] {
                                         if (!stops) test::WriteFile(third, "");
                                     }),
                             Running(Exit(5), [go] { test::WriteFile(go, ""); }),
                             Running(AfterFile(third, 0)), Running(Exit(4))});
        PlanEnd end = RunPlan(std::move(plan));
        EXPECT_EQ(started_, row.started);
        std::vector<std::pair<int, int>> failures;
        for (const JobFailure& failure : end.failures)
            failures.emplace_back(failure.order, failure.code);
        EXPECT_EQ(failures, row.failures);
        EXPECT_EQ(end.succeeded, row.succeeded);
        EXPECT_EQ(end.ended, static_cast<int>(row.started.size()));
        EXPECT_FALSE(end.stopped);
        if (stops) {
            EXPECT_EQ(codes_[3], kStopped);
        }
    }
}

// Jobs that end when the test says so.
class HeldJobs : public FFmpegSchedulerTest {
protected:
    FFmpegScheduler::Job Held() {
        return [this](FFmpegLane& lane, FFmpegScheduler::Finish finish) {
            started_.push_back(lane.order);
            held_[lane.order] = {&lane, std::move(finish)};
        };
    }
    void End(int order, int code) {
        auto finish = held_.at(order).second;
        held_.erase(order);
        finish(code);
    }
    std::map<int, std::pair<FFmpegLane*, FFmpegScheduler::Finish>> held_;
};

// The position counts the jobs ended and the share of those running, each within 0..1; a job
// ended starts the next on its lane.
TEST_F(HeldJobs, ThePositionIsTheJobsEndedAndTheSharesOfThoseRunning) {
    FFmpegScheduler::Plan plan;
    plan.lanes = 2;
    plan.next = InOrder({Held(), Held(), Held()});
    plan.ended = [this](const PlanEnd& end) { end_ = end; };
    scheduler_.Begin(std::move(plan));
    EXPECT_EQ(started_, (std::vector<int>{1, 2}));
    EXPECT_EQ(scheduler_.Newest(), 2);
    FFmpegScheduler::Progress(*held_.at(1).first, 0.5);
    FFmpegScheduler::Progress(*held_.at(2).first, 2.0);
    EXPECT_DOUBLE_EQ(scheduler_.Position(), 1.5);
    End(1, 0);
    EXPECT_EQ(started_, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(scheduler_.Ended(), 1);
    EXPECT_DOUBLE_EQ(scheduler_.Position(), 2.0) << "the new job starts at 0";
    End(3, 0);
    EXPECT_FALSE(end_.has_value());
    End(2, 0);
    ASSERT_TRUE(end_.has_value());
    EXPECT_EQ(end_->succeeded, 3);
}

// Stop ends the running jobs and starts none after; a job that fails after Stop is not reported.
TEST_F(HeldJobs, StopEndsTheRunningJobsAndStartsNoMore) {
    FFmpegScheduler::Plan plan;
    plan.lanes = 2;
    plan.failureStopsLater = false;
    plan.next = InOrder({Running({"/bin/sh", "-c", "exec sleep 30"}), Held(), Held()});
    plan.ended = [this](const PlanEnd& end) { end_ = end; };
    scheduler_.Begin(std::move(plan));
    ASSERT_EQ(started_, (std::vector<int>{1, 2}));
    scheduler_.Stop();
    End(2, 7);
    EXPECT_TRUE(queue_.RunUntil([this] { return end_.has_value(); }));
    ASSERT_TRUE(end_.has_value());
    EXPECT_EQ(codes_[1], kStopped);
    EXPECT_EQ(started_, (std::vector<int>{1, 2})) << "job 3 never starts";
    EXPECT_TRUE(end_->stopped);
    EXPECT_EQ(end_->ended, 2);
    EXPECT_TRUE(end_->failures.empty());
}

// A plan without jobs ends at once; jobs that end as they start are counted, each once.
TEST_F(HeldJobs, JobsThatEndAtOnceAndEmptyPlans) {
    FFmpegScheduler::Plan empty;
    empty.ended = [this](const PlanEnd& end) { end_ = end; };
    scheduler_.Begin(std::move(empty));
    ASSERT_TRUE(end_.has_value());
    EXPECT_EQ(end_->ended, 0);
    EXPECT_FALSE(scheduler_.Busy());

    end_.reset();
    const FFmpegScheduler::Job atOnce = [this](FFmpegLane& lane, FFmpegScheduler::Finish finish) {
        started_.push_back(lane.order);
        finish(lane.order == 2 ? 6 : 0);
        finish(1);  // a second end is not counted
    };
    FFmpegScheduler::Plan plan;
    plan.lanes = 1;
    plan.next = InOrder({atOnce, atOnce, atOnce});
    plan.ended = [this](const PlanEnd& end) {
        EXPECT_FALSE(end_.has_value()) << "ended once";
        end_ = end;
    };
    scheduler_.Begin(std::move(plan));
    ASSERT_TRUE(end_.has_value());
    EXPECT_EQ(started_, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(end_->ended, 3);
    EXPECT_EQ(end_->succeeded, 2);
    ASSERT_EQ(end_->failures.size(), 1u);
    EXPECT_EQ(end_->failures[0].order, 2);
    EXPECT_EQ(end_->failures[0].code, 6);
}

}  // namespace
}  // namespace velmora
