#include "FFmpegRun.h"

#include <utility>

namespace velmora {

void FFmpegRunner::Start(FFmpegRequest request, OnProgress onProgress, OnEnd onEnd) {
    stop_ = false;
    running_ = true;
    worker_.Run([this, request = std::move(request), onProgress = std::move(onProgress),
                 onEnd = std::move(onEnd)] {
        FFmpegEnd end = Execute(request, onProgress);
        worker_.Report([this, end, onEnd] {
            running_ = false;
            onEnd(end);
        });
    });
}

// On the worker's thread: the child's output is read here as it comes, and only figures and
// the end travel to the owner.
FFmpegEnd FFmpegRunner::Execute(const FFmpegRequest& request, const OnProgress& onProgress) {
    ProgressReader progress(request.expectedSeconds);
    SegmentFailureScanner scanner;
    platform::ProcessRequest child;
    child.args = request.progress ? WithProgress(request.command) : request.command;
    child.workDir = request.workDir;
    child.outputFile = request.outputFile;
    child.timeoutMs = request.timeoutMs;
    child.stop = &stop_;
    if (request.progress) {
        child.onOutput = [&](std::string_view piece) {
            progress.FeedOutput(piece);
            // What a stopped ffmpeg still says (its "progress=end") is not shown.
            if (stop_) return;
            worker_.Report([onProgress, figures = progress.Figures()] { onProgress(figures); });
        };
    }
    if (request.progress || request.scanSegments) {
        child.onErrorOutput = [&](std::string_view piece) {
            progress.FeedErrors(piece);
            if (request.scanSegments) scanner.Feed(piece);
        };
    }
    FFmpegEnd end;
    end.code = platform::RunChild(child);
    if (request.scanSegments && end.code != kStopped) end.missing = scanner.Finish();
    return end;
}

}  // namespace velmora
