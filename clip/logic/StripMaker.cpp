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

constexpr std::int64_t kMaxThumbs = 1200;
constexpr int kThumbHeight = 54;
constexpr int kSoundRate = 2000;  // samples a second, enough for the loudness of 10 ms
constexpr int kSamplesPerPeak = kSoundRate / 100;
constexpr const char* kThumbs = "thumbs.mjpeg";
constexpr const char* kPeaks = "peaks.u8";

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

bool StartsJpeg(const std::string& bytes, size_t at) {
    return at + 2 < bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xFF &&
           static_cast<unsigned char>(bytes[at + 1]) == 0xD8 &&
           static_cast<unsigned char>(bytes[at + 2]) == 0xFF;
}

}  // namespace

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
    const std::string identity =
        path + "\n" + std::to_string(size) + "\n" + std::to_string(changed);
    return cacheRoot + "/velmora/strips/" + HashText(identity) + "/";
}

std::vector<std::string> TakeJpegs(std::string& bytes, bool all) {
    std::vector<std::string> jpegs;
    // 0xFF 0xD8 begins a JPEG and nothing inside one: the coded data stuffs every 0xFF.
    size_t start = 0;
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
    const size_t group = static_cast<size_t>(perPeak) * 2;
    size_t at = 0;
    while (at < pcm.size() && (pcm.size() - at >= group || all)) {
        int loudest = 0;
        const size_t end = std::min(at + group, pcm.size() - pcm.size() % 2);
        for (size_t i = at; i < end; i += 2) {
            const auto sample = static_cast<std::int16_t>(
                static_cast<unsigned char>(pcm[i]) | static_cast<unsigned char>(pcm[i + 1]) << 8);
            loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
        }
        peaks.push_back(static_cast<std::uint8_t>(std::min(loudest * 255 / 32767, 255)));
        at = std::max(end, at + 1);
    }
    pcm.erase(0, at);
    return peaks;
}

Command CmdStripThumbs(const std::string& ffmpeg, const std::string& input, std::int64_t stepUs,
                       const std::string& out) {
    // Key frames only, decoded on one thread: cheap, and the still keeps a core of its own.
    // Thumbnail k is the last key frame at or before k steps (times rounded up to the step).
    // Each is written as it is made, so that the first ones show at once.
    return {ffmpeg,
            "-y",
            "-threads",
            "1",
            "-skip_frame",
            "nokey",
            "-i",
            input,
            "-map",
            "0:V:0",
            "-filter_threads",
            "1",
            "-vf",
            "fps=fps=1000000/" + std::to_string(stepUs) +
                ":round=up,scale=-2:" + std::to_string(kThumbHeight),
            "-c:v",
            "mjpeg",
            "-q:v",
            "6",
            "-flush_packets",
            "1",
            "-f",
            "mjpeg",
            out};
}

Command CmdStripSound(const std::string& ffmpeg, const std::string& input, const std::string& out) {
    return {ffmpeg,  "-y",    "-threads", "1",   "-vn",
            "-sn",   "-dn",   "-i",       input, "-map",
            "0:a:0", "-ac",   "1",        "-ar", std::to_string(kSoundRate),
            "-f",    "s16le", out};
}

StripMaker::StripMaker(Post post, std::function<void()> changed)
    : changed_(std::move(changed)), run_(post), reader_(std::move(post)) {}

StripMaker::~StripMaker() = default;

void StripMaker::Load(const std::string& input, std::int64_t durationUs,
                      const std::string& cacheRoot, const std::string& workDir) {
    ++load_;
    input_ = input;
    pictures_ = {};
    pictures_.stepUs = ThumbStepUs(durationUs);
    fromCache_ = false;
    folder_ = cacheRoot.empty() ? "" : StripCacheFolder(cacheRoot, input);
    keep_ = !folder_.empty() && platform::EnsurePrivateDir(folder_);
    if (!keep_) folder_ = workDir;
    if (run_.Running()) return run_.Stop();  // its end begins this load
    Begin();
}

void StripMaker::Begin() {
    if (keep_ && platform::IsRegularFile(folder_ + kThumbs) &&
        platform::IsRegularFile(folder_ + kPeaks))
        return ReadCache();
    MakeThumbs();
}

void StripMaker::ReadCache() {
    fromCache_ = true;
    reader_.Run([this, folder = folder_, load = load_] {
        std::string thumbs = ReadAll(folder + kThumbs);
        std::string peaks = ReadAll(folder + kPeaks);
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
    offset += more.size();
    return more;
}

void StripMaker::MakeThumbs() {
    pending_.clear();
    offset_ = 0;
    const std::string ffmpeg = FindFFmpeg();
    if (ffmpeg.empty() || folder_.empty()) return ThumbsEnded(kNoFFmpeg);
    const std::string out = folder_ + kThumbs + std::string(".part");
    FFmpegRequest request{CmdStripThumbs(ffmpeg, input_, pictures_.stepUs, out)};
    request.progress = true;
    request.stopAtOnce = true;
    auto arrived = [this, out, load = load_](bool all) {
        if (load != load_) return;
        pending_ += ReadMore(out, offset_);
        std::vector<std::string> jpegs = TakeJpegs(pending_, all);
        if (jpegs.empty()) return;
        std::move(jpegs.begin(), jpegs.end(), std::back_inserter(pictures_.thumbs));
        changed_();
    };
    run_.RunProcess(
        std::move(request), [arrived](const ProgressFigures&) { arrived(false); },
        [this, arrived, load = load_](const FFmpegEnd& end) {
            if (load != load_) return Begin();
            arrived(true);
            ThumbsEnded(end.code);
        });
}

void StripMaker::ThumbsEnded(int code) {
    pictures_.thumbsDone = true;
    if (code == 0 && keep_) {
        std::error_code ec;
        fs::rename(folder_ + kThumbs + std::string(".part"), folder_ + kThumbs, ec);
    }
    changed_();
    MakePeaks();
}

void StripMaker::MakePeaks() {
    pending_.clear();
    offset_ = 0;
    const std::string ffmpeg = FindFFmpeg();
    if (ffmpeg.empty() || folder_.empty()) return PeaksEnded(kNoFFmpeg);
    const std::string out = folder_ + "sound.pcm";
    FFmpegRequest request{CmdStripSound(ffmpeg, input_, out)};
    request.progress = true;
    request.stopAtOnce = true;
    auto arrived = [this, out, load = load_](bool all) {
        if (load != load_) return;
        pending_ += ReadMore(out, offset_);
        std::vector<std::uint8_t> peaks = TakePeaks(pending_, kSamplesPerPeak, all);
        if (peaks.empty()) return;
        pictures_.peaks.insert(pictures_.peaks.end(), peaks.begin(), peaks.end());
        changed_();
    };
    run_.RunProcess(
        std::move(request), [arrived](const ProgressFigures&) { arrived(false); },
        [this, arrived, out, load = load_](const FFmpegEnd& end) {
            if (load != load_) return Begin();
            arrived(true);
            std::error_code ec;
            fs::remove(out, ec);
            PeaksEnded(end.code);
        });
}

void StripMaker::PeaksEnded(int code) {
    pictures_.peaksDone = true;
    // A video without sound keeps its strip too, with no peaks; a stopped run keeps nothing.
    if (keep_ && code != kStopped && platform::IsRegularFile(folder_ + kThumbs)) {
        const std::string part = folder_ + kPeaks + std::string(".part");
        std::ofstream(part, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(pictures_.peaks.data()),
                   static_cast<std::streamsize>(pictures_.peaks.size()));
        std::error_code ec;
        fs::rename(part, folder_ + kPeaks, ec);
    }
    changed_();
}

}  // namespace velmora
