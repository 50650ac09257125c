#pragma once
// HLS media made once per test program with the real ffmpeg, all under one folder that the
// test server serves, and the runs of ffmpeg the playlist tests compare against.

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::test {

namespace fs = std::filesystem;

// Runs the real ffmpeg quietly with `args`; throws when it fails.
void RunFFmpeg(const std::vector<std::string>& args);

// Under `root`, from one 6-second 160x120 video with audio (a key frame every second):
//   ts/index.m3u8     six 1-second TS segments seg000.ts ... seg005.ts
//   fmp4/index.m3u8   fMP4 segments seg000.m4s ... with EXT-X-MAP init.mp4
//   aes/index.m3u8    AES-128 encrypted TS segments, key enc.key, IV in the playlist
//   aesseq/index.m3u8 AES-128 encrypted TS segments without an IV in the playlist: each
//                     segment's media sequence number is its IV
//   aac/index.m3u8    packed audio: the audio alone as ADTS segments seg000.aac ...
//   range/index.m3u8  one file all.ts, segments as EXT-X-BYTERANGE ranges; only the first
//                     range has an offset, the others continue from the one before
//   master.m3u8       variants low/ (160x120, BANDWIDTH 200000) and high/ (320x240, 400000),
//                     both without audio and naming the AUDIO group "aud", whose default
//                     rendition is audio/index.m3u8; the other rendition, audio2/, does not exist
//   tracks.m3u8       the variants low/ and high/ with the AUDIO group "tones": German de/ (a
//                     880 Hz tone) and English en/ (440 Hz, DEFAULT=YES), written in that order,
//                     and the SUBTITLES group "subs": English subs-en/ (three WebVTT segments,
//                     `englishCues`) and French subs-fr/ (one, `frenchCues`)
struct Cue {
    double start = 0, end = 0;  // seconds
    std::string text;
};
struct HlsMedia {
    fs::path root;
    int segments = 6;
    double seconds = 6;
    // The cues of the subtitle renditions, at the times they are shown in the video (which
    // begins at 1.4 s, 126000 ticks, as ffmpeg's HLS muxer begins its audio).
    std::vector<Cue> englishCues, frenchCues;
};
const HlsMedia& SampleHls();

// One run of ffmpeg with its console output.
struct FFmpegRun {
    int code = 0;
    std::string output;
};
// The fetch template (ffmpeg -y -allowed_extensions ALL -i INPUT -c copy -f mpegts TS) on a
// playlist address or a local playlist.
FFmpegRun RunFetchTemplate(const std::string& input, const fs::path& ts);

// A stream of a media file as ffprobe reports it.
struct ProbedStream {
    std::string type;  // "video", "audio", ...
    std::string codec;
    int height = 0;
    std::string language;  // its language tag; empty when it has none
    std::string title;     // the name of its handler, in an MP4
    bool isDefault = false;
};
std::vector<ProbedStream> ProbeStreams(const fs::path& file);
// The frequency in Hz of the tone of audio stream `index` (counted among the audio streams),
// from the zero crossings of its first 4 seconds.
double ToneOf(const fs::path& file, int index);
// The cues of subtitle stream `index` of a media file, as ffmpeg reads them out as WebVTT.
std::vector<Cue> CuesOf(const fs::path& file, int index);
// Where `cues` differ from `published` (a cue's text, or a time by more than 0.1 s); empty when
// they do not.
std::string CueMismatch(const std::vector<Cue>& cues, const std::vector<Cue>& published);

}  // namespace velmora::test
