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
    std::string said;      // the page's report, or why there is none
};

// Plays `video` muted at eight times its speed in a page of headless Chromium and waits for its
// end or an error (at most `timeoutMs`).
BrowserPlayback PlayInChromium(const fs::path& video, int timeoutMs = 90000);

}  // namespace velmora::test
