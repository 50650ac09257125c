#include "ffmpeg/FFmpegRun.h"

#include <utility>

#include "core/Text.h"

namespace velmora {
namespace {

// The line of ffmpeg's error output that tells best why a run failed: the last one that names a
// certificate refused (what follows it is its consequence), else the last one that names the
// system's or a server's reason, else the last one that is not a mere consequence.
class ErrorCause {
public:
    void Feed(std::string_view piece) {
        lines_.Feed(piece, [this](std::string_view line) { Take(line); });
    }
    std::string Finish() {
        Take(lines_.Rest());
        if (!certificate_.empty()) return certificate_;
        return reason_.empty() ? last_ : reason_;
    }

private:
    void Take(std::string_view line) {
        std::string text = Trim(std::string(line));
        if (text.empty() || Consequence(text)) return;
        last_ = text;
        if (NamesReason(text)) reason_ = text;
        if (text.find("certificate") != std::string::npos) certificate_ = text;
    }
    static bool Consequence(const std::string& text) {
        for (const char* said : {"Conversion failed!", "Error initializing output stream",
                                 "Qavg:", "Last message repeated"}) {
            if (text.find(said) != std::string::npos) return true;
        }
        return false;
    }
    static bool NamesReason(const std::string& text) {
        for (const char* reason :
             {"No space left on device", "Permission denied", "No such file or directory",
              "Read-only file system", "Input/output error", "Connection refused",
              "Server returned", "Invalid data found", "not on whitelist"}) {
            if (text.find(reason) != std::string::npos) return true;
        }
        return false;
    }
    LineSplitter lines_{4096};
    std::string last_;
    std::string reason_;
    std::string certificate_;
};

}  // namespace

void FFmpegRunner::RunProcess(FFmpegRequest request, OnProgress onProgress, OnEnd onEnd) {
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
    ErrorCause errorCause;
    platform::ProcessRequest child;
    child.args = request.progress ? WithProgress(request.command) : request.command;
    child.workDir = request.workDir;
    child.outputFile = request.outputFile;
    child.timeoutMs = request.timeoutMs;
    child.stop = &stop_;
    child.stopAtOnce = request.stopAtOnce;
    child.inputFiles = request.inputFiles;
    child.background = request.background;
    FFmpegEnd end;
    if (request.progress) {
        child.onOutput = [&](std::string_view piece) {
            progress.FeedOutput(piece);
            // What a stopped ffmpeg still says (its "progress=end") is not shown.
            if (stop_) return;
            worker_.Report([onProgress, figures = progress.Figures()] { onProgress(figures); });
        };
    }
    // A probe's console output goes to its file; every other run's error output is read here.
    if (request.outputFile.empty()) {
        child.onErrorOutput = [&](std::string_view piece) {
            progress.FeedErrors(piece);
            if (request.scanSegments) scanner.Feed(piece);
            errorCause.Feed(piece);
        };
    }
    end.code = platform::RunChild(child);
    if (request.scanSegments && end.code != kStopped) end.missing = scanner.Finish();
    std::string why = errorCause.Finish();
    // ffmpeg may end with 0 though the device filled up as it closed its output.
    if (end.code != 0 || why.find("No space left on device") != std::string::npos)
        end.lastError = why;
    return end;
}

}  // namespace velmora
