#pragma once
// The pictures of the clip window's timeline strip, made in the background on worker threads,
// the thumbnails and the sound at the same time: small thumbnails on a grid over the whole
// video, each the key frame at or before its time found by a seek, a few to an ffmpeg run and
// the coarse grid first, so that the whole video is covered at once and filled in after; and
// the loudness of the sound, from two runs over its two halves, read as it arrives. A strip
// once made is kept in the user's cache folder, named after the file's path, size and time of
// change, and read from there on the next opening, on a worker too.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Worker.h"
#include "ffmpeg/FFmpegRun.h"

namespace velmora {

// What has arrived of a strip.
struct StripPictures {
    std::int64_t stepUs = 0;          // thumbnail k: the last key frame at or before k * stepUs
    std::vector<std::string> thumbs;  // each a JPEG, or empty while not made
    std::int64_t peakUs = 10000;      // peak k is the loudest of [k, k + 1) * peakUs
    std::vector<std::uint8_t> peaks;  // 0 (silence) to 255 (full scale)
    bool thumbsDone = false;
    bool peaksDone = false;
};

// How far apart the thumbnails of a video `durationUs` long are: a second, or more for a video
// over 96 seconds, so that there are at most 96 (about ten widths of the strip).
std::int64_t ThumbStepUs(std::int64_t durationUs);
// The order in which `count` thumbnails are made: coarse to fine (0, then every 64th, every
// 32nd, ...), so that the ones the whole video shows come first.
std::vector<int> CoarseFirst(int count);
// The made thumbnail nearest at or before `index` (it stands in for one not made yet), or -1.
int MadeAtOrBefore(const std::vector<std::string>& thumbs, int index);
// The folder, inside `cacheRoot`, of the strip of the file at `path` as it is now: named after
// its path, size and time of change. Empty when the file cannot be read.
std::string StripCacheFolder(const std::string& cacheRoot, const std::string& path);
// The whole JPEGs at the front of `bytes`, taken out of it; what follows the last one (a JPEG
// still being written) stays unless `all`.
std::vector<std::string> TakeJpegs(std::string& bytes, bool all);
// The loudest of each `perPeak` samples of signed 16-bit mono PCM (little-endian), taken out of
// `pcm`; an incomplete group stays unless `all`.
std::vector<std::uint8_t> TakePeaks(std::string& pcm, int perPeak, bool all);

// A thumbnail run: the key frame at or before each of `timesUs`, each one written as a JPEG
// into the matching one of `outs`.
struct ThumbsRequest {
    std::string input;
    std::vector<std::int64_t> timesUs;
    std::vector<std::string> outs;
};
// The ffmpeg runs of a strip (the sound of [fromUs, fromUs + lengthUs) as PCM; lengthUs 0: to
// the end).
Command CmdStripThumbs(const std::string& ffmpeg, const ThumbsRequest& request);
struct SoundRequest {
    std::string input;
    std::int64_t fromUs = 0;
    std::int64_t lengthUs = 0;
    std::string out;
};
Command CmdStripSound(const std::string& ffmpeg, const SoundRequest& request);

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
    // Makes these thumbnails (those the strip shows now) before the others not asked for yet.
    void Want(const std::vector<int>& indices);
    const StripPictures& Pictures() const { return pictures_; }
    // The strip was read from the cache.
    bool FromCache() const { return fromCache_; }

private:
    // One of the sound's runs and what it has read.
    struct SoundPart {
        explicit SoundPart(Post post) : run(std::move(post)) {}
        FFmpegRunner run;
        std::string pending;  // bytes read but not yet a whole peak
        std::uint64_t offset = 0;
        std::vector<std::uint8_t> peaks;
        bool done = false;
    };

    bool Running() const;
    // Reads the strip from the cache, or makes it.
    void Begin();
    void ReadCache();
    void MakeThumbs();
    // The next few thumbnails, in one run on `lane`.
    void MakeThumbBatch(size_t lane);
    void ThumbBatchEnded(size_t lane, const std::vector<int>& batch, int code);
    std::string ThumbFile(size_t lane, size_t k) const;
    void MakePeaks();
    void MakePeakPart(size_t index);
    void PeakPartEnded(size_t index, int code);
    // Reads what has arrived in `file` since `offset`.
    static std::string ReadMore(const std::string& file, std::uint64_t& offset);
    // The parts' peaks in order, as far as they are whole.
    void JoinPeaks();
    // Keeps the strip in the cache once both are whole.
    void Ended(int code);

    std::function<void()> changed_;
    std::string input_;
    std::int64_t durationUs_ = 0;
    std::string folder_;  // where the strip is kept, with a trailing "/"
    bool keep_ = false;   // in the cache
    int load_ = 0;        // counts the loads: a report of an earlier one is dropped
    StripPictures pictures_;
    bool fromCache_ = false;
    std::vector<int> order_;  // the thumbnails not asked for yet, the next first
    bool failed_ = false;     // a run of this load did not end well
    std::vector<std::unique_ptr<FFmpegRunner>> thumbRuns_;
    std::vector<std::unique_ptr<SoundPart>> sound_;
    Worker reader_;
};

}  // namespace velmora
