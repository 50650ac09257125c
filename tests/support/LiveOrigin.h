#pragma once
// A live HLS origin on 127.0.0.1 (tests/support/live_origin.py): it publishes the segments of
// a finished playlist one by one as a sliding window and logs what it published and served.

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace velmora::test {

// Segments made once per process with the real ffmpeg: `seconds` of 160x120 video with audio
// (MakeTestVideo) cut into `segmentSeconds`-second TS segments, in a folder with index.m3u8.
fs::path LiveSegments(int seconds, int segmentSeconds);

struct LiveOriginOptions {
    fs::path segments;         // a folder of LiveSegments
    double period = 0;         // seconds between publications; 0: each segment's own duration
    int window = 5;            // segments in the playlist
    int start = 5;             // published at once
    int endAfter = -1;         // the playlist gains EXT-X-ENDLIST after this many; -1: never
    std::vector<int> drops{};  // segments that answer 404 the first time
};

// One event of the origin's log.
struct OriginEvent {
    std::string kind;  // "published", "listed" (the playlist served, up to `sequence`), "served",
                       // "ended"
    int sequence = -1;
    int status = 0;   // served
    double time = 0;  // seconds since the epoch
};

class LiveOrigin {
public:
    explicit LiveOrigin(const LiveOriginOptions& options);
    ~LiveOrigin();
    LiveOrigin(const LiveOrigin&) = delete;
    LiveOrigin& operator=(const LiveOrigin&) = delete;

    std::string Url() const;  // of the live playlist
    std::string SegmentUrl(int sequence) const;
    std::vector<OriginEvent> Log() const;
    // The file of segment `sequence`.
    fs::path SegmentFile(int sequence) const;

private:
    LiveOriginOptions options_;
    TempFolder state_{"origin"};
    int pid_ = -1;
    int port_ = 0;
};

// Seconds since the epoch, as the origin logs them.
double WallSeconds();

}  // namespace velmora::test
