/*
 * Builds the timeline's thumbnails and loudness peaks with ffmpeg runs, or reads them back from
 * the cache folder. Load resets the state and Begin picks the way; the end of a thumbnail run
 * starts the next on its lane, while the sound parts run side by side and are joined in order.
 * Load counts up load_, and callbacks compare their own copy with it, so results of a replaced
 * load are dropped. Ended is reached from both sides and writes the cache once thumbnails and
 * peaks are both done.
 */
#include "clip/logic/StripMaker.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "clip/logic/ClipCommands.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMaxThumbs = 96;
// Thumbnails to a run: one, since each input costs as much to open as a run to start (reading
// the index of a long MP4); two runs at a time.
constexpr size_t kBatch = 1;
constexpr size_t kThumbLanes = 2;
constexpr size_t kSoundParts = 2;
constexpr int kThumbHeight = 54;
constexpr int kSoundRate = 2000;  // samples a second, enough for the loudness of 10 ms
// 20 samples at 2000 a second are 10 ms, which must agree with StripPictures::peakUs, since a
// peak's time follows from its index alone.
constexpr int kSamplesPerPeak = kSoundRate / 100;
constexpr const char* kThumbs = "thumbs.mjpeg";
constexpr const char* kPeaks = "peaks.u8";

// A file that cannot be opened reads as an empty string, which ThumbBatchEnded relies on: an empty
// thumbnail counts as not made.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// FNV-1a: a short, stable name for a longer text.
std::string HashText(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    return name;
}

// The third byte, 0xFF, belongs to the marker that follows the start of a JPEG. The bytes are
// compared unsigned because a plain char may be signed and would then never equal 0xFF.
bool StartsJpeg(const std::string& bytes, size_t at) {
    return at + 2 < bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xFF &&
           static_cast<unsigned char>(bytes[at + 1]) == 0xD8 &&
           static_cast<unsigned char>(bytes[at + 2]) == 0xFF;
}

// Writes `bytes` to `path` whole or not at all.
void WriteKept(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the rename. A failed rename is ignored: the strip is then simply made again at the next
    // opening.
    std::ofstream(path + ".part", std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::error_code ec;
    fs::rename(path + ".part", path, ec);
}

// The largest power of two that divides the index: 12 gives 4, an odd index 1. Zero has no lowest
// bit and gets a value above the others, so that it sorts first.
int LowestBit(int index) { return index == 0 ? 1 << 30 : index & -index; }

}  // namespace

// The stable sort keeps indices of the same coarseness in rising order: a count of 8 gives 0, 4,
// 2, 6, 1, 3, 5, 7.
std::vector<int> CoarseFirst(int count) {
    std::vector<int> order;
    for (int k = 0; k < count; ++k) order.push_back(k);
    std::stable_sort(order.begin(), order.end(),
                     [](int a, int b) { return LowestBit(a) > LowestBit(b); });
    return order;
}

// An index past the end starts from the last thumbnail; a negative one, or an empty list, gives
// -1.
int MadeAtOrBefore(const std::vector<std::string>& thumbs, int index) {
    for (int k = std::min(index, static_cast<int>(thumbs.size()) - 1); k >= 0; --k)
        if (!thumbs[static_cast<size_t>(k)].empty()) return k;
    return -1;
}

// The division rounds up so that the grid never needs more than kMaxThumbs: 200 seconds give
// 2083334 microseconds, and 96 such steps just cover the video. Rounded down, a 97th would be left
// over.
std::int64_t ThumbStepUs(std::int64_t durationUs) {
    const std::int64_t second = 1000000;
    return std::max(second, (durationUs + kMaxThumbs - 1) / kMaxThumbs);
}

std::string StripCacheFolder(const std::string& cacheRoot, const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return {};
    const auto changed = fs::last_write_time(path, ec).time_since_epoch().count();
    if (ec) return {};
    // A file that is edited or replaced gets another size or time and with it another folder, so
    // an old strip is not shown for it.
    const std::string identity =
        path + "\n" + std::to_string(size) + "\n" + std::to_string(changed);
    return cacheRoot + "/velmora/strips/" + HashText(identity) + "/";
}

std::vector<std::string> TakeJpegs(std::string& bytes, bool all) {
    std::vector<std::string> jpegs;
    // 0xFF 0xD8 begins a JPEG and nothing inside one: the coded data stuffs every 0xFF.
    size_t start = 0;
    // Starts at 1 because a marker at 0 opens the JPEG being measured. The next marker closes it:
    // with 500 bytes of one JPEG and 700 of a second, the first is taken at 500 and the second
    // stays, unless `all`.
    for (size_t at = 1; at < bytes.size(); ++at) {
        if (!StartsJpeg(bytes, at)) continue;
        jpegs.push_back(bytes.substr(start, at - start));
        start = at;
    }
    if (all && start < bytes.size()) {
        jpegs.push_back(bytes.substr(start));
        start = bytes.size();
    }
    bytes.erase(0, start);
    return jpegs;
}

std::vector<std::uint8_t> TakePeaks(std::string& pcm, int perPeak, bool all) {
    std::vector<std::uint8_t> peaks;
    // Two bytes a sample, so 20 samples make a group of 40 bytes.
    const size_t group = static_cast<size_t>(perPeak) * 2;
    size_t at = 0;
    while (at < pcm.size() && (pcm.size() - at >= group || all)) {
        int loudest = 0;
        // Cut to an even length, so that pcm[i + 1] below never reads past the end.
        const size_t end = std::min(at + group, pcm.size() - pcm.size() % 2);
        for (size_t i = at; i < end; i += 2) {
            // Low byte first; the cast to 16 bits brings back the sign, so the bytes 0x00 0x80
            // become -32768. The absolute value is taken as an int, where 32768 fits.
            const auto sample = static_cast<std::int16_t>(
                static_cast<unsigned char>(pcm[i]) | static_cast<unsigned char>(pcm[i + 1]) << 8);
            loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
        }
        // Scales full volume to 255, rounding down: a loudest sample of 16384 gives 127.
        peaks.push_back(static_cast<std::uint8_t>(std::min(loudest * 255 / 32767, 255)));
        // With a lone odd byte left, `end` is not past `at`; the step of one keeps the loop from
        // running forever.
        at = std::max(end, at + 1);
    }
    pcm.erase(0, at);
    return peaks;
}

// Output k is mapped from input k, so timesUs and outs must have the same length. The options
// before -i belong to the input that follows. The capital V leaves out attached pictures such as
// cover art, and a width of -2 keeps the proportions with an even number of pixels.
Command CmdStripThumbs(const std::string& ffmpeg, const ThumbsRequest& request) {
    // Each an input of its own, seeking to the key frame at or before its time and decoding
    // that key frame alone, on one thread: cheap, and the still keeps a core of its own.
    Command cmd{ffmpeg, "-y", "-threads", "1"};
    for (std::int64_t us : request.timesUs)
        cmd.insert(cmd.end(), {"-noaccurate_seek", "-ss", SecondsText(us), "-skip_frame", "nokey",
                               "-i", request.input});
    for (size_t k = 0; k < request.outs.size(); ++k)
        cmd.insert(cmd.end(), {"-map", std::to_string(k) + ":V:0", "-frames:v", "1", "-vf",
                               "scale=-2:" + std::to_string(kThumbHeight), "-c:v", "mjpeg", "-q:v",
                               "6", "-f", "mjpeg", request.outs[k]});
    return cmd;
}

// Placed before -i, -ss and -t limit what is read from the input. The output has no header and is
// mono, 16-bit, low byte first, exactly what TakePeaks expects.
Command CmdStripSound(const std::string& ffmpeg, const SoundRequest& request) {
    Command cmd{ffmpeg, "-y", "-threads", "1", "-vn", "-sn", "-dn"};
    if (request.fromUs > 0) cmd.insert(cmd.end(), {"-ss", SecondsText(request.fromUs)});
    if (request.lengthUs > 0) cmd.insert(cmd.end(), {"-t", SecondsText(request.lengthUs)});
    cmd.insert(cmd.end(), {"-i", request.input, "-map", "0:a:0", "-ac", "1", "-ar",
                           std::to_string(kSoundRate), "-f", "s16le", request.out});
    return cmd;
}

StripMaker::StripMaker(Post post, std::function<void()> changed)
    : changed_(std::move(changed)), reader_(post) {
    for (size_t k = 0; k < kThumbLanes; ++k)
        thumbRuns_.push_back(std::make_unique<FFmpegRunner>(post));
    for (size_t k = 0; k < kSoundParts; ++k) sound_.push_back(std::make_unique<SoundPart>(post));
}

// Members are destroyed in reverse order of declaration: reader_, sound_ and thumbRuns_ go before
// the pictures and the changed_ function that their callbacks use.
StripMaker::~StripMaker() = default;

bool StripMaker::Running() const {
    return std::any_of(thumbRuns_.begin(), thumbRuns_.end(),
                       [](const auto& run) { return run->Running(); }) ||
           std::any_of(sound_.begin(), sound_.end(),
                       [](const auto& part) { return part->run.Running(); });
}

void StripMaker::Load(const std::string& input, std::int64_t durationUs,
                      const std::string& cacheRoot, const std::string& workDir) {
    // Counted up before anything else changes, so that callbacks still to come from earlier runs
    // see a different number and leave the new state alone.
    ++load_;
    input_ = input;
    durationUs_ = durationUs;
    pictures_ = {};
    pictures_.stepUs = ThumbStepUs(durationUs);
    fromCache_ = false;
    folder_ = cacheRoot.empty() ? "" : StripCacheFolder(cacheRoot, input);
    keep_ = !folder_.empty() && platform::EnsurePrivateDir(folder_);
    // workDir is used as it comes and file names are appended directly, so it must already end in
    // "/".
    if (!keep_) folder_ = workDir;
    // Runs of the earlier load still occupy the runners, so the new one cannot start until they
    // have ended.
    if (!Running()) return Begin();
    // The last of their ends begins this load.
    for (auto& run : thumbRuns_) run->Stop();
    for (auto& part : sound_) part->run.Stop();
}

void StripMaker::Want(const std::vector<int>& indices) {
    // Those asked for already keep their place: at the front, in the order of `indices`.
    auto front = order_.begin();
    for (int index : indices) {
        auto at = std::find(front, order_.end(), index);
        if (at == order_.end()) continue;
        // Moves the found index to `front` and shifts those between back by one: with 0, 8, 4, 2,
        // 6 waiting, asking for 2 and 6 leaves 2, 6, 0, 8, 4. The search starts at `front`, so an
        // index named twice is moved once.
        std::rotate(front, at, at + 1);
        ++front;
    }
}

void StripMaker::Begin() {
    // Both files must be there; a folder with one of them is treated as having no strip. A strip
    // made in workDir is not looked for, as keep_ is false.
    if (keep_ && platform::IsRegularFile(folder_ + kThumbs) &&
        platform::IsRegularFile(folder_ + kPeaks))
        return ReadCache();
    failed_ = false;
    MakeThumbs();
    MakePeaks();
}

void StripMaker::ReadCache() {
    fromCache_ = true;
    // The job gets copies of the folder and the load number, because Load may change the members
    // while the worker reads.
    reader_.Run([this, folder = folder_, load = load_] {
        std::string thumbs = ReadAll(folder + kThumbs);
        std::string peaks = ReadAll(folder + kPeaks);
        // Copies of the report share this list instead of duplicating the pictures. The cached
        // file is JPEGs end to end without an index, so the k-th one found is thumbnail k.
        auto jpegs = std::make_shared<std::vector<std::string>>(TakeJpegs(thumbs, true));
        reader_.Report([this, load, jpegs, peaks] {
            if (load != load_) return;
            pictures_.thumbs = std::move(*jpegs);
            pictures_.peaks.assign(peaks.begin(), peaks.end());
            pictures_.thumbsDone = pictures_.peaksDone = true;
            changed_();
        });
    });
}

std::string StripMaker::ReadMore(const std::string& file, std::uint64_t& offset) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string more(std::istreambuf_iterator<char>(in), {});
    // Advances by the bytes actually read, so the next call goes on where this one stopped while
    // the file grows.
    offset += more.size();
    return more;
}

void StripMaker::MakeThumbs() {
    // Rounded up so that the last, shorter step has a thumbnail too: 10.5 seconds at a step of one
    // second give 11. A duration of 0 still gets one.
    const auto count = (durationUs_ + pictures_.stepUs - 1) / pictures_.stepUs;
    pictures_.thumbs.assign(static_cast<size_t>(std::max<std::int64_t>(count, 1)), {});
    order_ = CoarseFirst(static_cast<int>(pictures_.thumbs.size()));
    for (size_t lane = 0; lane < thumbRuns_.size(); ++lane) MakeThumbBatch(lane);
}

std::string StripMaker::ThumbFile(size_t lane, size_t k) const {
    return folder_ + "thumb" + std::to_string(lane) + "-" + std::to_string(k) + ".jpg";
}

void StripMaker::MakeThumbBatch(size_t lane) {
    // With nothing waiting the lane stays idle, for example the second lane of a video with one
    // thumbnail.
    if (order_.empty()) return;
    const std::string ffmpeg = FindFFmpeg();
    if (ffmpeg.empty() || folder_.empty()) return ThumbBatchEnded(lane, {}, kNoFFmpeg);
    const size_t size = std::min(order_.size(), kBatch);
    const std::vector<int> batch(order_.begin(), order_.begin() + static_cast<long>(size));
    // Taken off the list before the run starts, so that the other lane cannot pick the same ones
    // and Want no longer moves them.
    order_.erase(order_.begin(), order_.begin() + static_cast<long>(size));
    ThumbsRequest thumbs{input_, {}, {}};
    for (int index : batch) {
        thumbs.timesUs.push_back(index * pictures_.stepUs);
        thumbs.outs.push_back(ThumbFile(lane, thumbs.outs.size()));
    }
    FFmpegRequest request{CmdStripThumbs(ffmpeg, thumbs)};
    request.stopAtOnce = true;
    request.background = true;  // a still asked for meanwhile goes first
    thumbRuns_[lane]->RunProcess(std::move(request), {},
                                 [this, lane, batch, load = load_](const FFmpegEnd& end) {
                                     // A run of a replaced load: its pictures are ignored, and
                                     // once no run is left this one starts the new load that Load
                                     // put off.
                                     if (load != load_) return Running() ? void() : Begin();
                                     ThumbBatchEnded(lane, batch, end.code);
                                 });
}

void StripMaker::ThumbBatchEnded(size_t lane, const std::vector<int>& batch, int code) {
    for (size_t k = 0; k < batch.size(); ++k) {
        pictures_.thumbs[static_cast<size_t>(batch[k])] = ReadAll(ThumbFile(lane, k));
        std::error_code ec;
        fs::remove(ThumbFile(lane, k), ec);
    }
    if (code != 0) order_.clear();  // the thumbnails end here; those missing are not kept
    // The thumbnails are not done while some wait or another lane is running. MakeThumbBatch then
    // takes the next or, with none waiting, returns at once.
    if (!order_.empty() || std::any_of(thumbRuns_.begin(), thumbRuns_.end(),
                                       [](const auto& run) { return run->Running(); })) {
        changed_();
        return MakeThumbBatch(lane);
    }
    pictures_.thumbsDone = true;
    Ended(code);
}

void StripMaker::MakePeaks() {
    for (size_t k = 0; k < sound_.size(); ++k) MakePeakPart(k);
}

void StripMaker::MakePeakPart(size_t index) {
    SoundPart& part = *sound_[index];
    part.pending.clear();
    part.offset = 0;
    part.peaks.clear();
    part.done = false;
    const std::string ffmpeg = FindFFmpeg();
    if (ffmpeg.empty() || folder_.empty()) return PeakPartEnded(index, kNoFFmpeg);
    // Each part a whole number of peaks long, the last one to the end.
    const std::int64_t peaks = durationUs_ / pictures_.peakUs / std::int64_t{kSoundParts} + 1;
    const std::int64_t lengthUs = peaks * pictures_.peakUs;
    const SoundRequest sound{input_, static_cast<std::int64_t>(index) * lengthUs,
                             index + 1 < sound_.size() ? lengthUs : 0,
                             folder_ + "sound" + std::to_string(index) + ".pcm"};
    FFmpegRequest request{CmdStripSound(ffmpeg, sound)};
    // The progress reports are what prompts reading the growing sound file, so peaks show before
    // the run ends.
    request.progress = true;
    request.stopAtOnce = true;
    request.background = true;
    auto arrived = [this, index, out = sound.out, load = load_](bool all) {
        if (load != load_) return;
        SoundPart& read = *sound_[index];
        read.pending += ReadMore(out, read.offset);
        std::vector<std::uint8_t> more = TakePeaks(read.pending, kSamplesPerPeak, all);
        read.peaks.insert(read.peaks.end(), more.begin(), more.end());
        if (!more.empty()) JoinPeaks();
    };
    part.run.RunProcess(
        std::move(request), [arrived](const ProgressFigures&) { arrived(false); },
        [this, index, arrived, out = sound.out, load = load_](const FFmpegEnd& end) {
            std::error_code ec;
            fs::remove(out, ec);
            if (load != load_) return Running() ? void() : Begin();
            arrived(true);
            PeakPartEnded(index, end.code);
        });
}

void StripMaker::PeakPartEnded(size_t index, int code) {
    // Set before JoinPeaks, which goes on to the next part only past one that is done.
    sound_[index]->done = true;
    JoinPeaks();
    pictures_.peaksDone =
        std::all_of(sound_.begin(), sound_.end(), [](const auto& part) { return part->done; });
    Ended(code);
}

void StripMaker::JoinPeaks() {
    pictures_.peaks.clear();
    for (const auto& part : sound_) {
        pictures_.peaks.insert(pictures_.peaks.end(), part->peaks.begin(), part->peaks.end());
        // A peak's time is its index, so the peaks of a later part cannot be appended while an
        // earlier one is still growing; they wait in their part until then.
        if (!part->done) break;
    }
    changed_();
}

void StripMaker::Ended(int code) {
    // A video without sound keeps its strip too, with no peaks; a stopped run keeps nothing.
    if (code == kStopped) failed_ = true;
    // A gap cannot be kept: the joined file has no index, and a missing thumbnail would shift
    // those after it to earlier times when read back.
    const bool whole = std::none_of(pictures_.thumbs.begin(), pictures_.thumbs.end(),
                                    [](const std::string& jpeg) { return jpeg.empty(); });
    if (pictures_.thumbsDone && pictures_.peaksDone && keep_ && !failed_ && whole) {
        std::string thumbs;
        for (const std::string& jpeg : pictures_.thumbs) thumbs += jpeg;
        WriteKept(folder_ + kThumbs, thumbs);
        WriteKept(folder_ + kPeaks, std::string(pictures_.peaks.begin(), pictures_.peaks.end()));
    }
    changed_();
}

}  // namespace velmora
