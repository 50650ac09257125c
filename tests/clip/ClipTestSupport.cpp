#include "tests/clip/ClipTestSupport.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "platform/process.h"

namespace velmora::test {

const fs::path& LongMedia() {
    static TempFolder folder("longmedia");
    static const fs::path file = [] {
        fs::path mp4 = folder.Path() / "long.mp4";
        MakeTestVideo(mp4, 12);
        return mp4;
    }();
    return file;
}

namespace {

std::string FFprobe() { return fs::path(RealFFmpeg()).parent_path() / "ffprobe"; }

void Run(const std::vector<std::string>& args) {
    if (platform::RunChild({args, {}, {}, 120000}) != 0)
        throw std::runtime_error("command failed: " + args[0] + " " + args.back());
}

// What a command writes, standard error included; empty when it fails.
std::string Output(const std::vector<std::string>& args) {
    TempFolder out("output");
    if (platform::RunChild({args, {}, out / "out.txt", 120000}) != 0) return {};
    return ReadFile(out / "out.txt");
}

// The numbers that follow each `key` in `text`.
std::vector<double> NumbersAfter(const std::string& text, const std::string& key) {
    std::vector<double> numbers;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
        numbers.push_back(std::stod(text.substr(at + key.size())));
    return numbers;
}

// The values of "key=value" lines (ffprobe's default form), in order.
std::vector<std::pair<std::string, std::string>> KeyValues(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) pairs.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return pairs;
}

double Number(const std::string& text) {
    try {
        return std::stod(text);
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace

const MarkedMedia& KeyFrameMedia() {
    static TempFolder folder("keyframes");
    static const MarkedMedia media = [] {
        MarkedMedia m{folder.Path() / "marked.mp4", folder.Path() / "marked.ts",
                      folder.Path() / "early-sound.ts"};
        // clang-format off
        Run({RealFFmpeg(), "-y",
             "-f", "lavfi", "-i",
             "color=black:size=160x120:rate=25,"
             "drawbox=w=iw:h=ih:color=white:t=fill:enable='lt(mod(t,1),0.04)'",
             "-f", "lavfi", "-i", "aevalsrc='if(lt(mod(t,1),0.04),sin(2*PI*880*t),0)':s=44100",
             "-t", "20",
             "-c:v", "libx264", "-preset", "veryfast", "-g", "125", "-keyint_min", "125",
             "-sc_threshold", "0", "-bf", "2", "-pix_fmt", "yuv420p",
             "-c:a", "aac", "-b:a", "64k", m.mp4.string()});
        // clang-format on
        Run({RealFFmpeg(), "-y", "-i", m.mp4.string(), "-c", "copy", "-f", "mpegts",
             m.ts.string()});
        // clang-format off
        Run({RealFFmpeg(), "-y",
             "-itsoffset", "0.2", "-i", m.mp4.string(),
             "-f", "lavfi", "-i", "aevalsrc='if(lt(mod(t+0.8,1),0.04),sin(2*PI*880*t),0)':s=44100",
             "-t", "20.2", "-map", "0:v", "-map", "1:a",
             "-c:v", "copy", "-c:a", "aac", "-b:a", "64k", "-f", "mpegts",
             m.earlySoundTs.string()});
        // clang-format on
        return m;
    }();
    return media;
}

const fs::path& HourMedia() {
    static TempFolder folder("hour");
    static const fs::path file = [] {
        fs::path clip = folder.Path() / "ten.mp4";
        fs::path hour = folder.Path() / "hour.mp4";
        // clang-format off
        Run({RealFFmpeg(), "-y",
             "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25",
             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
             "-t", "10",
             "-c:v", "libx264", "-preset", "veryfast", "-g", "125", "-keyint_min", "125",
             "-sc_threshold", "0", "-bf", "2", "-pix_fmt", "yuv420p",
             "-c:a", "aac", "-b:a", "64k", clip.string()});
        // clang-format on
        Run({RealFFmpeg(), "-y", "-stream_loop", "359", "-i", clip.string(), "-c", "copy",
             hour.string()});
        return hour;
    }();
    return file;
}

namespace {

// Where a detection filter on one stream ("-vf" or "-af") reports `key`. The report at the end
// of the file (the last black or silent stretch ends with it) and any in the first 0.1 s (the
// encoder's silent first samples end "a silence" before a beep at the start) are left out.
std::vector<double> Onsets(const fs::path& file, const std::string& filterOption,
                           const std::string& filter, const std::string& key) {
    std::vector<double> onsets = NumbersAfter(
        Output({RealFFmpeg(), "-nostats", "-i", file.string(),
                filterOption == "-vf" ? "-an" : "-vn", filterOption, filter, "-f", "null", "-"}),
        key);
    if (!onsets.empty()) onsets.pop_back();
    onsets.erase(std::remove_if(onsets.begin(), onsets.end(), [](double t) { return t < 0.1; }),
                 onsets.end());
    return onsets;
}

}  // namespace

std::vector<double> FlashOnsets(const fs::path& file) {
    return Onsets(file, "-vf", "blackdetect=d=0.01:pix_th=0.5", "black_end:");
}

std::vector<double> BeepOnsets(const fs::path& file) {
    return Onsets(file, "-af", "silencedetect=n=-30dB:d=0.01", "silence_end: ");
}

StreamTimes ProbeStreams(const fs::path& file) {
    StreamTimes times;
    std::string type;
    for (const auto& [key, value] : KeyValues(Output(
             {FFprobe(), "-v", "error", "-show_entries", "stream=codec_type,start_time,duration",
              "-of", "default=noprint_wrappers=1", file.string()}))) {
        if (key == "codec_type") type = value;
        bool video = type == "video" && times.videoDuration < 0;
        bool audio = type == "audio" && times.audioDuration < 0;
        if (key == "start_time" && video) times.videoStart = Number(value);
        if (key == "start_time" && audio) times.audioStart = Number(value);
        if (key == "duration" && video) times.videoDuration = Number(value);
        if (key == "duration" && audio) times.audioDuration = Number(value);
    }
    return times;
}

std::vector<double> PacketTimes(const fs::path& file, const std::string& kind) {
    std::vector<double> times;
    for (const auto& [key, value] : KeyValues(
             Output({FFprobe(), "-v", "error", "-select_streams", kind + ":0", "-show_entries",
                     "packet=pts_time", "-of", "default=noprint_wrappers=1", file.string()})))
        if (key == "pts_time") times.push_back(Number(value));
    std::sort(times.begin(), times.end());
    return times;
}

ScopedTemp::ScopedTemp(const std::string& name)
    : name_(name), temp_("TEMP", (folder_.Path() / name).string()) {
    fs::create_directories(folder_.Path() / name);
}

VideoInfo ProbeVideo(const fs::path& file) {
    VideoInfo info;
    for (const auto& [key, value] :
         KeyValues(Output({FFprobe(), "-v", "error", "-select_streams", "v:0", "-count_packets",
                           "-show_entries", "stream=width,height,nb_read_packets", "-of",
                           "default=noprint_wrappers=1", file.string()}))) {
        if (value.empty() || value == "N/A") continue;
        if (key == "width") info.width = std::stoi(value);
        if (key == "height") info.height = std::stoi(value);
        if (key == "nb_read_packets") info.packets = std::stoi(value);
    }
    info.seconds = info.packets / 25.0;
    return info;
}

}  // namespace velmora::test
