/*
 * Builds small test videos by running ffmpeg and measures media files by running ffmpeg or ffprobe
 * and parsing the text they write. The media functions keep their folder and result in
 * function-local statics, so the first call in a process does the encoding and later calls get the
 * same files, which tests must therefore leave unchanged. Building goes through Run, which throws
 * on failure. Measuring mostly goes through Output, whose empty text on failure turns into empty
 * lists or default values. Flashes, beeps and frame numbers drawn into the pictures let a test
 * tell which moment of the source it is looking at.
 */
#include "tests/clip/ClipTestSupport.h"

#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "platform/process.h"

namespace velmora::test {

const fs::path& LongMedia() {
    // The folder has to be constructed before the file, whose initializer writes into it. If that
    // initializer throws, the file static stays uninitialized and the next call tries again in the
    // same folder.
    static TempFolder folder("longmedia");
    static const fs::path file = [] {
        fs::path mp4 = folder.Path() / "long.mp4";
        MakeTestVideo(mp4, 12);
        return mp4;
    }();
    return file;
}

namespace {

// Looks for ffprobe in the directory that holds the ffmpeg under test, not on the PATH, so both
// have to be installed side by side.
std::string FFprobe() { return fs::path(RealFFmpeg()).parent_path() / "ffprobe"; }

// Throws on any non-zero result, so a half-built file never reaches a test. The message gives the
// program and the last argument, which is the output file in the calls here; args must not be
// empty.
void Run(const std::vector<std::string>& args) {
    if (platform::RunChild({args, {}, {}, 120000}) != 0)
        throw std::runtime_error("command failed: " + args[0] + " " + args.back());
}

// What a command writes, standard error included; empty when it fails.
std::string Output(const std::vector<std::string>& args) {
    TempFolder out("output");
    // A failed command loses even the text it did write, so callers parse either a complete report
    // or nothing.
    if (platform::RunChild({args, {}, out / "out.txt", 120000}) != 0) return {};
    return ReadFile(out / "out.txt");
}

// The numbers that follow each `key` in `text`.
std::vector<double> NumbersAfter(const std::string& text, const std::string& key) {
    std::vector<double> numbers;
    // The search goes on one character after the last match, and stod skips leading blanks and
    // stops at the first character that cannot belong to the number: "black_end:1.04
    // black_duration:1" with the key "black_end:" gives 1.04. It throws if no number follows a
    // key.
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
        // Splits at the first '=' only, so a value may hold more of them: "TAG:title=a=b" gives
        // "TAG:title" and "a=b". Lines without one are skipped.
        auto eq = line.find('=');
        if (eq != std::string::npos) pairs.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return pairs;
}

// Gives -1 for text that does not start with a number, such as the "N/A" ffprobe prints for an
// unknown time, so one missing value does not end the whole probe.
double Number(const std::string& text) {
    try {
        return std::stod(text);
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace

// A white flash and a beep mark every whole second of 20 s. At 25 frames a second a frame lasts
// 0.04 s, so mod(t,1) < 0.04 picks exactly one frame per second. Key frames come every 125 frames,
// at 0, 5, 10 and 15 s; scene-cut detection is off because the flashes would otherwise add more.
const MarkedMedia& KeyFrameMedia() {
    static TempFolder folder("keyframes");
    static const MarkedMedia media = [] {
        // The transport streams are made from the finished mp4, so it has to be encoded first. In
        // earlySoundTs the picture is delayed by 0.2 s while the sound starts at 0. Its beeps fall
        // where mod(t+0.8,1) < 0.04, at 0.2, 1.2 and so on, which keeps them on the delayed
        // flashes, and 20.2 s leaves room for the whole picture.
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

// Encodes only ten seconds and repeats them by stream copy, which is far quicker than encoding an
// hour: the clip plus 359 more rounds is 360 x 10 s = 3600 s. Key frames are 5 s apart.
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
    // The filters report on standard error, which Output captures, and -nostats keeps progress
    // lines out of it. The stream that is not examined is switched off.
    std::vector<double> onsets = NumbersAfter(
        Output({RealFFmpeg(), "-nostats", "-i", file.string(),
                filterOption == "-vf" ? "-an" : "-vn", filterOption, filter, "-f", "null", "-"}),
        key);
    // The last report goes whatever it is, so the file has to end in black or silence. In the
    // marked mp4 black ends at 1, 2, ... 19 s and once more with the file at about 20 s, which
    // leaves 19 flashes. The flash at 0 is not among them, as no black comes before it.
    if (!onsets.empty()) onsets.pop_back();
    onsets.erase(std::remove_if(onsets.begin(), onsets.end(), [](double t) { return t < 0.1; }),
                 onsets.end());
    return onsets;
}

}  // namespace

std::vector<double> FlashOnsets(const fs::path& file) {
    // A flash begins where a black stretch ends, hence black_end. The minimum length of 0.01 s is
    // below one frame, so short stretches count too.
    return Onsets(file, "-vf", "blackdetect=d=0.01:pix_th=0.5", "black_end:");
}

std::vector<double> BeepOnsets(const fs::path& file) {
    // As with the flashes, the end of a silence is the start of a beep.
    return Onsets(file, "-af", "silencedetect=n=-30dB:d=0.01", "silence_end: ");
}

// Reports the first video and the first audio stream. The codec_type line comes ahead of a
// stream's times and decides where they go.
StreamTimes ProbeStreams(const fs::path& file) {
    StreamTimes times;
    std::string type;
    for (const auto& [key, value] : KeyValues(Output(
             {FFprobe(), "-v", "error", "-show_entries", "stream=codec_type,start_time,duration",
              "-of", "default=noprint_wrappers=1", file.string()}))) {
        if (key == "codec_type") type = value;
        // A negative duration means the slot is still open. ffprobe prints start_time before
        // duration, so the duration closes the slot after both are stored, and a second stream of
        // the same type cannot overwrite them.
        bool video = type == "video" && times.videoDuration < 0;
        bool audio = type == "audio" && times.audioDuration < 0;
        if (key == "start_time" && video) times.videoStart = Number(value);
        if (key == "start_time" && audio) times.audioStart = Number(value);
        if (key == "duration" && video) times.videoDuration = Number(value);
        if (key == "duration" && audio) times.audioDuration = Number(value);
    }
    return times;
}

// Takes the first stream of the given kind, "v" or "a" for instance. Packets are stored in
// decoding order, which differs from display order when there are B-frames, so the times are
// sorted. An unreadable time counts as -1 and comes first.
std::vector<double> PacketTimes(const fs::path& file, const std::string& kind) {
    std::vector<double> times;
    for (const auto& [key, value] : KeyValues(
             Output({FFprobe(), "-v", "error", "-select_streams", kind + ":0", "-show_entries",
                     "packet=pts_time", "-of", "default=noprint_wrappers=1", file.string()})))
        if (key == "pts_time") times.push_back(Number(value));
    std::sort(times.begin(), times.end());
    return times;
}

// Clips of 12 s for cutting between key frames. The 25 fps ones have key frames at 0, 5 and 10 s;
// in the ntsc clip 150 frames at 30000/1001 a second put them 5.005 s apart. The mp4 also has two
// sound tracks with different sample rates and languages, and a subtitle track.
const ExactMedia& ExactCutMedia() {
    static TempFolder folder("exact");
    static const ExactMedia media = [] {
        ExactMedia m{folder.Path() / "exact.mp4", folder.Path() / "exact.ts",
                     folder.Path() / "ntsc.mp4", folder.Path() / "hevc.mp4",
                     folder.Path() / "hevc_open.mp4"};
        fs::path srt = folder.Path() / "words.srt";
        // With key frames at 0, 5 and 10 s, the first cue lies inside one group of pictures, while
        // the second, from 8 to 11 s, runs across the key frame at 10 s.
        WriteFile(srt,
                  "1\n00:00:01,000 --> 00:00:04,000\nFirst words\n\n"
                  "2\n00:00:08,000 --> 00:00:11,000\nLast words\n");
        // clang-format off
        const std::vector<std::string> video = {
            "-c:v", "libx264", "-preset", "veryfast", "-sc_threshold", "0", "-bf", "2",
            "-pix_fmt", "yuv420p"};
        std::vector<std::string> mp4 = {RealFFmpeg(), "-y",
             "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
             "-f", "lavfi", "-i", "sine=frequency=660:sample_rate=48000",
             "-i", srt.string(), "-t", "12",
             "-map", "0", "-map", "1", "-map", "2", "-map", "3",
             "-g", "125", "-keyint_min", "125"};
        // ffmpeg applies options to the next file named, so the encoder options have to come after
        // the last input and before the output path.
        mp4.insert(mp4.end(), video.begin(), video.end());
        mp4.insert(mp4.end(), {"-c:a", "aac", "-b:a", "64k", "-c:s", "mov_text",
             "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=ger",
             "-metadata:s:s:0", "language=fre", m.mp4.string()});
        Run(mp4);
        // Without the maps ffmpeg would pick a single sound track. They take both and leave the
        // subtitles out.
        Run({RealFFmpeg(), "-y", "-i", m.mp4.string(), "-map", "0:v", "-map", "0:a",
             "-c", "copy", "-f", "mpegts", m.ts.string()});
        std::vector<std::string> ntsc = {RealFFmpeg(), "-y",
             "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30000/1001",
             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "12",
             "-g", "150", "-keyint_min", "150"};
        ntsc.insert(ntsc.end(), video.begin(), video.end());
        ntsc.insert(ntsc.end(), {"-c:a", "aac", "-b:a", "64k", m.ntsc.string()});
        Run(ntsc);
        // The first file gets closed groups of pictures and two B-frames. The second keeps x265's
        // defaults, which allow open groups, where frames shown before a key frame may refer to
        // the group ahead of it.
        for (const auto& [file, gop] : {std::pair{m.hevc, ":open-gop=0:bframes=2"},
                                        std::pair{m.hevcOpen, ""}}) {
            Run({RealFFmpeg(), "-y",
                 "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
                 "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "12",
                 "-c:v", "libx265", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                 "-x265-params",
                 std::string("keyint=125:min-keyint=125:scenecut=0:log-level=error") + gop,
                 "-c:a", "aac", "-b:a", "64k", file.string()});
        }
        // clang-format on
        return m;
    }();
    return media;
}

// Gives display times counted from the start of the file: a packet at 1.48 s in a file starting at
// 1.4 s becomes 0.08. "V" leaves out cover pictures, which "v" would accept as video.
std::vector<double> FrameTimes(const fs::path& file) {
    double start = 0;
    std::vector<double> times;
    for (const auto& [key, value] :
         KeyValues(Output({FFprobe(), "-v", "error", "-select_streams", "V:0", "-show_entries",
                           "format=start_time:packet=pts_time", "-of", "default=noprint_wrappers=1",
                           file.string()}))) {
        if (key == "start_time") start = Number(value);
        if (key == "pts_time") times.push_back(Number(value));
    }
    // Done after the loop because the start time may be printed after the packets.
    for (double& time : times) time -= start;
    std::sort(times.begin(), times.end());
    return times;
}

// Returns the bare yuv420p pictures one after another, with no headers or times, so two results
// can be compared byte by byte. A 160x120 frame takes 160 x 120 x 3/2 = 28800 bytes. Unlike the
// probes, it throws when ffmpeg fails.
std::string DecodedFrames(const fs::path& file) {
    TempFolder out("frames");
    Run({RealFFmpeg(), "-v", "error", "-i", file.string(), "-map", "0:V:0", "-f", "rawvideo",
         "-pix_fmt", "yuv420p", out / "frames.yuv"});
    return ReadFile(out / "frames.yuv");
}

std::string DecodeErrors(const fs::path& file) {
    // At this log level only errors are printed, and the null output discards everything decoded.
    // Mapping the whole input covers each stream, not just ffmpeg's default choice.
    return Output(
        {RealFFmpeg(), "-v", "error", "-i", file.string(), "-map", "0", "-f", "null", "-"});
}

std::vector<StreamSummary> ProbeOtherStreams(const fs::path& file) {
    std::vector<StreamSummary> streams;
    for (const auto& [key, value] :
         KeyValues(Output({FFprobe(), "-v", "error", "-show_entries",
                           "stream=codec_type,sample_rate,duration:stream_tags=language", "-of",
                           "default=noprint_wrappers=1", file.string()}))) {
        // Each codec_type line opens an entry and the lines after it fill the newest one. Length
        // -1 and sample rate 0 remain where ffprobe prints none, as with the rate of subtitles.
        if (key == "codec_type") streams.push_back({value, {}, -1, 0});
        if (streams.empty()) continue;
        if (key == "TAG:language") streams.back().language = value;
        if (key == "duration") streams.back().duration = Number(value);
        if (key == "sample_rate") streams.back().sampleRate = static_cast<int>(Number(value));
    }
    // Video entries are removed only now: skipped earlier, their length and language would have
    // landed on the stream before them.
    streams.erase(std::remove_if(streams.begin(), streams.end(),
                                 [](const StreamSummary& s) { return s.type == "video"; }),
                  streams.end());
    return streams;
}

std::vector<Chapter> ProbeChapters(const fs::path& file) {
    std::vector<Chapter> chapters;
    for (const auto& [key, value] :
         KeyValues(Output({FFprobe(), "-v", "error", "-show_chapters", "-of",
                           "default=noprint_wrappers=1", file.string()}))) {
        // A chapter's id line precedes its times and title, so it opens the entry that they fill.
        if (key == "id") chapters.emplace_back();
        if (chapters.empty()) continue;
        if (key == "start_time") chapters.back().start = Number(value);
        if (key == "end_time") chapters.back().end = Number(value);
        if (key == "TAG:title") chapters.back().title = value;
    }
    return chapters;
}

// temp_ is built from folder_, so folder_ has to be declared ahead of it in the class. The
// directory itself is created only after temp_ is set up.
ScopedTemp::ScopedTemp(const std::string& name)
    : name_(name), temp_("TEMP", (folder_.Path() / name).string()) {
    fs::create_directories(folder_.Path() / name);
}

std::vector<std::pair<double, double>> SubtitleCues(const fs::path& file) {
    std::istringstream lines(
        Output({FFprobe(), "-v", "error", "-select_streams", "s:0", "-show_entries",
                "packet=pts_time,duration_time,size", "-of", "csv=p=0", file.string()}));
    std::vector<std::pair<double, double>> cues;
    double pts = 0, duration = 0;
    int size = 0;
    char comma = 0;
    // An empty sample (between cues) holds only its text's length, 2 bytes.
    while (lines >> pts >> comma >> duration >> comma >> size) {
        if (size > 2) cues.push_back({pts, pts + duration});
    }
    return cues;
}

// Finds this process's entry in the shared directory by its name. The dash belongs to the prefix
// so that process 123 does not match "1234-". The result ends in a slash, and is empty if there is
// no such entry or the directory cannot be opened.
std::string ScopedTemp::WorkDir() const {
    const std::string prefix = std::to_string(getpid()) + "-";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(SharedWorkDir(), ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) return SharedWorkDir() + name + "/";
    }
    return {};
}

VideoInfo ProbeVideo(const fs::path& file) {
    VideoInfo info;
    for (const auto& [key, value] :
         KeyValues(Output({FFprobe(), "-v", "error", "-select_streams", "v:0", "-count_packets",
                           "-show_entries", "stream=width,height,nb_read_packets", "-of",
                           "default=noprint_wrappers=1", file.string()}))) {
        // stoi throws on such values, so they are skipped and the field keeps its default.
        if (value.empty() || value == "N/A") continue;
        if (key == "width") info.width = std::stoi(value);
        if (key == "height") info.height = std::stoi(value);
        if (key == "nb_read_packets") info.packets = std::stoi(value);
    }
    // Derived from the packets counted, not from the length the file states, so it holds for 25
    // fps video only: 300 packets are 12 s.
    info.seconds = info.packets / 25.0;
    return info;
}

// Each of the 750 frames shows its own number in binary, as 16 blocks 8 pixels wide with the
// lowest bit on the left: frame 5 has blocks 0 and 2 white. The late mp4 is the same stream
// written without an edit list. ShownFrameNumber reads the pattern back, so the two have to change
// together.
const NumberedMedia& FrameNumberMedia() {
    static TempFolder folder("numbered");
    static const NumberedMedia media = [] {
        NumberedMedia m{folder.Path() / "numbered.mp4", folder.Path() / "late.mp4",
                        folder.Path() / "numbered.ts"};
        // clang-format off
        Run({RealFFmpeg(), "-y",
             "-f", "lavfi", "-i", "color=black:size=128x16:rate=25:duration=30",
             "-f", "lavfi", "-i", "sine=frequency=440:duration=30",
             "-vf", "geq=lum='if(mod(floor(N/pow(2,floor(X/8))),2),235,16)':cb=128:cr=128",
             "-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "48",
             "-pix_fmt", "yuv420p", "-c:a", "aac", m.mp4.string()});
        // clang-format on
        Run({RealFFmpeg(), "-y", "-i", m.mp4.string(), "-c", "copy", "-use_editlist", "0",
             m.lateMp4.string()});
        Run({RealFFmpeg(), "-y", "-i", m.mp4.string(), "-c", "copy", "-f", "mpegts",
             m.ts.string()});
        return m;
    }();
    return media;
}

// Works on a scaled still too, as the block width follows from the picture's width. The still must
// not be empty, and its rows are taken as packed, three bytes a pixel.
int ShownFrameNumber(const Image& still) {
    const double block = still.width / 16.0;
    int number = 0;
    for (int bit = 0; bit < 16; ++bit) {
        // Samples the middle of a block, away from edges that compression or scaling blurs. At
        // width 128 a block is 8 wide, so bit 2 is read at x = 8 x 2 + 4 = 20.
        const int x = static_cast<int>(block * bit + block / 2);
        const size_t green = (static_cast<size_t>(still.height / 2) * still.width + x) * 3 + 1;
        // Blocks are close to black or white, so a threshold halfway leaves room for coding
        // losses.
        if (still.rgb[green] > 128) number |= 1 << bit;
    }
    return number;
}

}  // namespace velmora::test
