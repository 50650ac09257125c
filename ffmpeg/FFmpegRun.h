#pragma once
// The one way the program runs ffmpeg (or ffprobe): on a thread of its own, so that the owner's
// event loop goes on while the child works and nothing the window does (a box held open, a
// picker) holds up the reading of the child's output. The progress and the end come back to
// the owner's thread as posted calls.

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "core/Worker.h"
#include "ffmpeg/FFmpegProgress.h"
#include "ffmpeg/FFmpegTool.h"
#include "ffmpeg/SegmentScanner.h"
#include "platform/process.h"

namespace velmora {

// Codes of a run besides the child's own exit code.
inline constexpr int kStartFailed = platform::kStartFailed;  // -1: the child could not start
inline constexpr int kTimedOut = platform::kTimedOut;        // -6: its time limit ran out
inline constexpr int kStopped = platform::kStopped;          // -4: Stop ended it
// There was no ffmpeg to run: the code the actions report then ("exit=-2").
inline constexpr int kNoFFmpeg = -2;

// The status line of an action that Stop ended.
inline constexpr const char* kStoppedStatus = "Stopped";

// One run, described by its fields.
struct FFmpegRequest {
    Command command;
    std::string workDir{};     // empty: the program's own current folder
    std::string outputFile{};  // when set, the console output goes to this file (probes)
    int timeoutMs = -1;        // below 0: no limit; the limit counts the child's own run only
    bool progress = false;     // report how far it has come (adds ffmpeg's progress options)
    // The output's length in seconds when the caller knows it (a cut); otherwise the input's
    // "Duration:" line is taken.
    double expectedSeconds = -1;
    bool scanSegments = false;  // a playlist run: read the error output for left-out segments
    // Stop ends the child at once (SIGKILL) instead of asking it to quit: for a run whose output
    // is thrown away when it is stopped.
    bool stopAtOnce = false;
    // When set, ffmpeg's standard input ("pipe:0") is these files one after another
    // (platform::ProcessRequest::inputFiles); Stop then ends it at once.
    std::function<std::optional<std::string>()> inputFiles{};
    bool background = false;  // below the program's priority (platform::ProcessRequest)
};

// How a run ended.
struct FFmpegEnd {
    int code = 0;  // the child's exit code (128 + N after signal N), or one of the codes above
    std::optional<SegmentFailure> missing{};  // scanSegments: the first part ffmpeg left out
    // A run that failed: the line of its error output that tells best why (the last one naming a
    // refused certificate, else the last one naming the system's or a server's reason, else its
    // last line that is not a mere consequence); a run that ended with 0 has one only when that
    // line says the device is full (ffmpeg ends so when the device fills up as it closes its
    // output). A run whose console output went to a file has none.
    std::string lastError{};
};

class FFmpegRunner {
public:
    using OnProgress = std::function<void(const ProgressFigures&)>;
    using OnEnd = std::function<void(const FFmpegEnd&)>;

    explicit FFmpegRunner(Post post) : worker_(std::move(post)) {}
    // A run still going is stopped and waited for; its reports are dropped.
    ~FFmpegRunner() { stop_ = true; }
    FFmpegRunner(const FFmpegRunner&) = delete;
    FFmpegRunner& operator=(const FFmpegRunner&) = delete;

    // Starts the run and returns at once; one run at a time. `onProgress` (with
    // request.progress) is called as ffmpeg reports, about ten times a second, `onEnd` once;
    // both on the owner's thread. The design's RunProcess and RunProcessTimed in one: the time
    // limit is the request's.
    void RunProcess(FFmpegRequest request, OnProgress onProgress, OnEnd onEnd);
    // Asks the running child to end: "q" on its standard input, SIGTERM after 3 s, SIGKILL
    // after 5 s; it then ends with kStopped. Nothing when none runs.
    void Stop() { stop_ = true; }
    bool Running() const { return running_; }

private:
    FFmpegEnd Execute(const FFmpegRequest& request, const OnProgress& onProgress);

    std::atomic<bool> stop_{false};
    bool running_ = false;  // on the owner's thread
    Worker worker_;         // last: it waits for the run before the flags go
};

}  // namespace velmora
