/*
 * Plays a video in a real browser by writing a small HTML page into a temporary folder and running
 * Chromium on it as a child process. The page watches each frame it is given and prints one line
 * when playback ends or fails. That line comes back through the child's error output, which is
 * gathered in a string and parsed into the result once the child has returned.
 */
#include "tests/support/Chromium.h"

#include <sstream>

#include "core/Text.h"
#include "platform/process.h"

namespace velmora::test {

BrowserPlayback PlayInChromium(const fs::path& video, double rate, int timeoutMs) {
    TempFolder folder("chromium");
    // The path is made absolute because a file URL has no working directory to resolve a relative
    // one against.
    const std::string source = "file://" + PercentEncode(fs::absolute(video).string(), "/-._~");
    // The page reports on the console, which Chromium logs to standard error, and closes itself.
    WriteFile(folder.Path() / "play.html",
              "<html><body><video id='v' muted src='" + source +
                  "'></video><script>\n"
                  "const v = document.getElementById('v');\n"
                  "function report(text) { console.log('PLAYBACK ' + text); window.close(); }\n"
                  "v.playbackRate = " +
                  std::to_string(rate) +
                  ";\n"
                  "let last = -1, backwards = 0;\n"
                  "function onFrame(now, meta) {\n"
                  "  if (meta.mediaTime < last) backwards++;\n"
                  "  last = meta.mediaTime;\n"
                  "  v.requestVideoFrameCallback(onFrame);\n"
                  "}\n"
                  "v.requestVideoFrameCallback(onFrame);\n"
                  "v.addEventListener('ended', () => { const q = v.getVideoPlaybackQuality();\n"
                  "  report('ended ' + v.currentTime + ' ' + v.duration + ' ' + "
                  "q.totalVideoFrames + ' ' + q.corruptedVideoFrames + ' ' + backwards); });\n"
                  "v.addEventListener('error', () => report('error ' + (v.error && "
                  "v.error.code)));\n"
                  "v.play().catch(e => report('error ' + e));\n"
                  "</script></body></html>\n");
    std::string errors;
    platform::ProcessRequest request;
    // The profile lies in the temporary folder, so each run starts with a new one and leaves
    // nothing behind. The autoplay option lets play() start with no click on the page.
    request.args = {"/usr/bin/chromium",
                    "--headless",
                    "--no-sandbox",
                    "--disable-gpu",
                    "--autoplay-policy=no-user-gesture-required",
                    "--allow-file-access-from-files",
                    "--enable-logging=stderr",
                    "--v=0",
                    "--user-data-dir=" + (folder.Path() / "profile").string(),
                    "file://" + (folder.Path() / "play.html").string()};
    request.timeoutMs = timeoutMs;
    // Output arrives in pieces that may split the report, so it is joined first and searched only
    // after the child is done.
    request.onErrorOutput = [&errors](std::string_view piece) { errors.append(piece); };
    platform::RunChild(request);
    BrowserPlayback playback;
    // The opening quote is part of the search: the quote, the word and the blank are the 10
    // characters skipped below.
    std::size_t at = errors.find("\"PLAYBACK ");
    if (at == std::string::npos) {
        playback.said = "no report from the page";
        return playback;
    }
    playback.said = errors.substr(at + 10, errors.find('"', at + 10) - at - 10);
    std::istringstream words(playback.said);
    std::string kind;
    words >> kind;
    // After an error report the numbers keep their -1, and only the text tells what happened.
    if (kind == "ended") {
        playback.ended = true;
        words >> playback.position >> playback.duration >> playback.frames >> playback.corrupted >>
            playback.backwards;
    }
    return playback;
}

}  // namespace velmora::test
