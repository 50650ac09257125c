#pragma once
// ffmpeg runs side by side: a lane for each run going at once, each with its own runner and how
// far its run has come, so that one bar shows them together. The batch's items and the clip
// export's parts run on lanes.

#include <memory>
#include <string>
#include <vector>

#include "ffmpeg/FFmpegRun.h"

namespace velmora {

// As many lanes as the machine has cores, at most `most` and at least 1.
int CoreLanes(int most);

struct FFmpegLane {
    explicit FFmpegLane(Post post) : ffmpeg(std::move(post)) {}
    FFmpegRunner ffmpeg;
    bool busy = false;
    double fraction = 0;  // of its run (or item), 0 to 1
    std::string label;    // the words before its figures
    int order = 0;        // which run (or item) it runs, counted from 1 in the order planned
};

class FFmpegLanes {
public:
    explicit FFmpegLanes(Post post) : post_(std::move(post)) {}

    // `count` lanes, at least 1; only while none is busy.
    void Resize(int count);
    int Count() const { return static_cast<int>(lanes_.size()); }
    // Asks every lane's run to end (FFmpegRunner::Stop).
    void Stop();
    // Asks the runs that come after `order` to end, as if they had run one after another and
    // never begun; those before it go on.
    void StopAfter(int order);
    bool Busy() const;
    // A lane that is not busy; null when every lane is.
    FFmpegLane* Free();
    // `ended` whole runs and the parts of the busy lanes' runs done.
    double Position(int ended) const;

    auto begin() { return lanes_.begin(); }
    auto end() { return lanes_.end(); }

private:
    Post post_;
    std::vector<std::unique_ptr<FFmpegLane>> lanes_;
};

}  // namespace velmora
