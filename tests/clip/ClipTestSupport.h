#pragma once
// Pieces shared by the clip editor's tests: longer generated media, a private temporary folder
// and what ffprobe says about a video stream.

#include <filesystem>
#include <string>
#include <vector>

#include "clip/logic/JpegImage.h"
#include "tests/support/TestSupport.h"

namespace velmora::test {

// 12 seconds made by MakeTestVideo, once per test binary.
const fs::path& LongMedia();

// 20 seconds at 25 frames a second with B-frames and a key frame every 5 s: black, with a white
// frame at the start of each second and a 40 ms beep at the same moment. As MP4, as the MPEG-TS
// remux of it, and as an MPEG-TS whose sound begins 0.2 s before its picture (the same beeps,
// 0.2 s of silence added in front). Made once per test binary.
struct MarkedMedia {
    fs::path mp4;
    fs::path ts;
    fs::path earlySoundTs;
};
const MarkedMedia& KeyFrameMedia();

// One hour and a little more of 160x120 video with sound: a 10-second clip (a key frame every
// 5 s) repeated by stream copy, so it costs seconds to make. Made once per test binary.
const fs::path& HourMedia();

// 12 seconds of moving pictures (testsrc2, 160x120) with B-frames and a key frame every 5 s, for
// cuts checked frame by frame: at 25 frames a second with two sound tracks ("eng" at 44.1 kHz,
// "ger" at 48 kHz) and a subtitle track ("fre"), as MP4; its MPEG-TS remux without the
// subtitles; at 30000/1001 frames a second with one sound track, as MP4; and as H.265 (x265)
// in MP4 at 25 frames a second with one sound track, with closed key frames (IDR) and with
// x265's own open ones (CRA, with frames before them in time that decode after them). Made once
// per test binary.
struct ExactMedia {
    fs::path mp4;
    fs::path ts;
    fs::path ntsc;
    fs::path hevc;
    fs::path hevcOpen;
};
const ExactMedia& ExactCutMedia();

// The presentation times of a file's first video stream, from the file's start, sorted.
std::vector<double> FrameTimes(const fs::path& file);

// The decoded frames of a file's first video stream, one after another, as raw yuv420p.
std::string DecodedFrames(const fs::path& file);

// What ffmpeg reports as errors while decoding every stream of a file; empty when clean.
std::string DecodeErrors(const fs::path& file);

// A file's streams besides the picture, as ffprobe reads them.
struct StreamSummary {
    std::string type;
    std::string language;
    double duration = -1;
    int sampleRate = 0;
};
std::vector<StreamSummary> ProbeOtherStreams(const fs::path& file);

// Where the white frames and the beeps of KeyFrameMedia begin in a file, in seconds, as ffmpeg
// decodes it; a frame or beep at the very start is not counted.
std::vector<double> FlashOnsets(const fs::path& file);
std::vector<double> BeepOnsets(const fs::path& file);

// The first video and audio stream of a file, as ffprobe reads them; -1 for what is missing.
struct StreamTimes {
    double videoStart = -1;
    double audioStart = -1;
    double videoDuration = -1;
    double audioDuration = -1;
};
StreamTimes ProbeStreams(const fs::path& file);

// The presentation times of a file's video ("v") or audio ("a") packets, sorted.
std::vector<double> PacketTimes(const fs::path& file, const std::string& kind);

// The cues of a file's first subtitle stream, as ffprobe lists its packets: start and end in
// seconds, the empty samples between cues left out.
std::vector<std::pair<double, double>> SubtitleCues(const fs::path& file);

// The chapters of a file, as ffprobe reads them: start and end in seconds, and the title.
struct Chapter {
    double start = 0;
    double end = 0;
    std::string title;
};
std::vector<Chapter> ProbeChapters(const fs::path& file);

// $TEMP pointed at a fresh folder for the scope, so that each test has its own working folder.
// TempFolder follows $TEMP too: media meant to outlive the scope must be made before it.
class ScopedTemp {
public:
    explicit ScopedTemp(const std::string& name = "tmp");
    // The clip working folder all processes share, and this process's own inside it
    // ("<pid>-..."), found by listing it; empty while there is none.
    std::string SharedWorkDir() const {
        return (folder_.Path() / name_).string() + "/Morvex_clip/";
    }
    std::string WorkDir() const;
    fs::path Path() const { return folder_.Path() / name_; }

private:
    TempFolder folder_{"temp"};
    std::string name_;
    ScopedEnv temp_;
};

// The first video stream of a file, as ffprobe reads it; zeros when there is none.
struct VideoInfo {
    int width = 0;
    int height = 0;
    double seconds = 0;  // from the packets read
    int packets = 0;
};
VideoInfo ProbeVideo(const fs::path& file);

// 30 seconds at 25 frames a second, 128x16, with B-frames and a key frame every 48 frames, each
// frame showing its number as 16 black or white blocks (bit 0 at the left), with a sine tone. As
// MP4; as MP4 without an edit list, so that its picture starts 0.08 s after its sound (as some
// muxers write it); and as the MPEG-TS remux. Made once per test binary.
struct NumberedMedia {
    fs::path mp4;
    fs::path lateMp4;
    fs::path ts;
};
const NumberedMedia& FrameNumberMedia();
// The frame number a still of FrameNumberMedia shows (any width, in proportion).
int ShownFrameNumber(const Image& still);

}  // namespace velmora::test
