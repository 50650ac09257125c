#pragma once
// The pictures of the clip window's timeline strip, made in the background: small thumbnails
// along the whole video from its key frames alone, and the loudness of its sound, each from one
// ffmpeg run on a worker thread (the thumbnails first, then the sound), read as they arrive. A
// strip once made is kept in the user's cache folder, named after the file's path, size and
// time of change, and read from there on the next opening, on a worker too.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/Worker.h"
#include "ffmpeg/FFmpegRun.h"

namespace velmora {

// What has arrived of a strip.
struct StripPictures {
    std::int64_t stepUs = 0;          // thumbnail k: the last key frame at or before k * stepUs
    std::vector<std::string> thumbs;  // each a JPEG
    std::int64_t peakUs = 10000;      // peak k is the loudest of [k, k + 1) * peakUs
    std::vector<std::uint8_t> peaks;  // 0 (silence) to 255 (full scale)
    bool thumbsDone = false;
    bool peaksDone = false;
};

// How far apart the thumbnails of a video `durationUs` long are: a second, or more for a video
// over 20 minutes, so that there are at most 1200.
std::int64_t ThumbStepUs(std::int64_t durationUs);
// The folder, inside `cacheRoot`, of the strip of the file at `path` as it is now: named after
// its path, size and time of change. Empty when the file cannot be read.
std::string StripCacheFolder(const std::string& cacheRoot, const std::string& path);
// The whole JPEGs at the front of `bytes`, taken out of it; what follows the last one (a JPEG
// still being written) stays unless `all`.
std::vector<std::string> TakeJpegs(std::string& bytes, bool all);
// The loudest of each `perPeak` samples of signed 16-bit mono PCM (little-endian), taken out of
// `pcm`; an incomplete group stays unless `all`.
std::vector<std::uint8_t> TakePeaks(std::string& pcm, int perPeak, bool all);

// The ffmpeg runs of a strip (`out`: the thumbnails as one MJPEG stream; the sound as PCM).
Command CmdStripThumbs(const std::string& ffmpeg, const std::string& input, std::int64_t stepUs,
                       const std::string& out);
Command CmdStripSound(const std::string& ffmpeg, const std::string& input, const std::string& out);

class StripMaker {
public:
    // `changed` runs on the owner's thread whenever more has arrived.
    StripMaker(Post post, std::function<void()> changed);
    ~StripMaker();
    StripMaker(const StripMaker&) = delete;
    StripMaker& operator=(const StripMaker&) = delete;

    // Starts the strip of `input` (`durationUs` long), in place of any other: read from its
    // folder in `cacheRoot` when made before, otherwise made and kept there. Without a cache
    // folder that can be written, made in `workDir` and not kept.
    void Load(const std::string& input, std::int64_t durationUs, const std::string& cacheRoot,
              const std::string& workDir);
    const StripPictures& Pictures() const { return pictures_; }
    // The strip was read from the cache.
    bool FromCache() const { return fromCache_; }

private:
    // Reads the strip from the cache, or makes it.
    void Begin();
    void ReadCache();
    void MakeThumbs();
    void MakePeaks();
    // Reads what has arrived in `file` since `offset`.
    static std::string ReadMore(const std::string& file, std::uint64_t& offset);
    void ThumbsEnded(int code);
    void PeaksEnded(int code);

    std::function<void()> changed_;
    std::string input_;
    std::string folder_;  // where the strip is kept, with a trailing "/"
    bool keep_ = false;   // in the cache
    int load_ = 0;        // counts the loads: a report of an earlier one is dropped
    StripPictures pictures_;
    bool fromCache_ = false;
    std::string pending_;  // bytes read but not yet a whole JPEG or peak
    std::uint64_t offset_ = 0;
    FFmpegRunner run_;
    Worker reader_;
};

}  // namespace velmora
