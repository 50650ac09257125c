#pragma once
// The segment files of a playlist handed on in the playlist's order as they land, from the
// mirror's thread to a reader on another: ffmpeg reads the stream while the rest still arrives.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::playlist {

class SegmentFeed {
public:
    // The mirror's side: the next file in the playlist's order, and the end, `whole` when every
    // segment was handed on. Only the first end counts.
    void Add(std::string file);
    void End(bool whole);
    // The reader's side: the next file, waiting for it; nothing once the feed has ended with
    // every file taken, or has ended unwhole (what it read is of no use then).
    std::optional<std::string> Next();
    // Whether the feed has ended with every segment handed on.
    bool Whole() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> files_;
    bool ended_ = false;
    bool whole_ = false;
};

}  // namespace velmora::playlist
