#pragma once
// Headless Chromium (/usr/bin/chromium, installed by scripts/deps.sh) as the judge of whether a
// file plays in a browser.

#include <string>

#include "tests/support/TestSupport.h"

namespace velmora::test {

// How a video played.
struct BrowserPlayback {
    bool ended = false;    // the "ended" event came
    double position = -1;  // the playback position then, seconds
    double duration = -1;  // the duration the browser read
    int frames = -1;       // the frames it decoded (getVideoPlaybackQuality)
    int corrupted = -1;    // of those, the ones it found corrupted
    int backwards = -1;    // frames shown with an earlier time than the one before them
    std::string said;      // the page's report, or why there is none
};

// Plays `video` muted at `rate` times its speed in a page of headless Chromium and waits for its
// end or an error (at most `timeoutMs`). Count frames at a rate the machine keeps up with: a
// frame the browser drops is not counted as decoded.
BrowserPlayback PlayInChromium(const fs::path& video, double rate = 8, int timeoutMs = 90000);

}  // namespace velmora::test
