/*
 * Makes the sample HLS folder and measures what ffmpeg turns media into, by running ffmpeg and
 * ffprobe as child processes. SampleHls() encodes one source video on its first call and derives
 * the playlists from it, from two generated tones and from hand-written subtitles; later calls
 * return the same object, so a test that changes files must copy them first. The readers go the
 * other way: a tool writes JSON, raw samples or WebVTT into a temporary folder, and the result is
 * parsed from there. A failing ffmpeg throws in RunFFmpeg(), while RunFetchTemplate() returns the
 * exit code for the test to judge.
 */
#include "tests/playlist/PlaylistMedia.h"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>

#include "ffmpeg/FFmpegTool.h"
#include "platform/process.h"
#include "tests/support/TestSupport.h"

namespace velmora::test {
namespace {

// A 1-second HLS muxer run of `input` into folder/index.m3u8 with further options, and
// options of the input before it.
void Hls(const fs::path& input, const fs::path& folder, std::vector<std::string> options,
         std::vector<std::string> args = {}) {
    // The HLS muxer does not create the folder it writes to, so it has to exist before the run.
    fs::create_directories(folder);
    // ffmpeg applies options to the next file on the command line, so the input's own options,
    // such as "-f lavfi", must stand before "-i" and the muxer's after it.
    args.insert(args.end(), {"-i", input.string()});
    args.insert(args.end(), options.begin(), options.end());
    // A list size of 0 keeps every segment in the playlist; by default the muxer lists just the
    // last few. Copied streams can be cut at key frames alone, so 1-second segments depend on a
    // source with a key frame every second.
    for (const char* option : {"-f", "hls", "-hls_time", "1", "-hls_list_size", "0"})
        args.push_back(option);
    // The output comes last, which also makes it the name RunFFmpeg() puts into its error.
    args.push_back((folder / "index.m3u8").string());
    RunFFmpeg(args);
}

// A WebVTT media playlist of 2-second segments.
std::string SubtitlePlaylist(int segments) {
    // The segments are named seg0.vtt, seg1.vtt and so on, and the caller has to write files to
    // match: 3 segments cover the 6 seconds of the video, 1 covers its first 2.
    std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    for (int i = 0; i < segments; ++i) text += "#EXTINF:2.0,\nseg" + std::to_string(i) + ".vtt\n";
    return text + "#EXT-X-ENDLIST\n";
}

// Subtitle renditions as packagers write them: each segment a WebVTT file with its
// X-TIMESTAMP-MAP, a cue that crosses a boundary repeated in the next segment, and the last
// English segment with times of its own (local 0 is 4 s into the video).
void WriteSubtitles(HlsMedia& m) {
    const fs::path en = m.root / "subs-en", fr = m.root / "subs-fr";
    fs::create_directories(en);
    fs::create_directories(fr);
    WriteFile(en / "index.m3u8", SubtitlePlaylist(3));
    // The map ties local time 0 to tick 126000 of the 90 kHz clock, which is 1.4 s and the start
    // of the video, so the times here are video times already. The second cue ends at 2.6 s, past
    // the segment's end at 2 s.
    WriteFile(en / "seg0.vtt",
              "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:126000,LOCAL:00:00:00.000\n\n"
              "00:00.500 --> 00:01.500\nFirst line\n\n"
              "00:01.800 --> 00:02.600\nAcross the boundary\n");
    // 306000 is 126000 + 2 * 90000, so local 2 s falls on 2 s of the video and the cue times need
    // no shift. The attributes of the map stand in the other order, and the segment adds a note, a
    // cue identifier, times with hours and a cue setting, none of which may end up in a cue's
    // text.
    WriteFile(en / "seg1.vtt",
              "WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:02.000,MPEGTS:306000\n\n"
              "NOTE repeated from the segment before\n\n"
              "00:01.800 --> 00:02.600\nAcross the boundary\n\n"
              "cue-2\n00:00:03.000 --> 00:00:03.500 align:start\nSecond\n");
    // 486000 is 126000 + 4 * 90000: local 0.3 s is shown at 4.3 s. A reader that ignored the map
    // would place this cue near the start of the video.
    WriteFile(en / "seg2.vtt",
              "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:486000,LOCAL:00:00:00.000\n\n"
              "00:00.300 --> 00:01.200\nThird\n");
    // What a right conversion yields: the repeated cue once, and the last one moved by 4 s. Keep
    // this list in step with the segment texts above.
    m.englishCues = {{0.5, 1.5, "First line"},
                     {1.8, 2.6, "Across the boundary"},
                     {3.0, 3.5, "Second"},
                     {4.3, 5.2, "Third"}};
    WriteFile(fr / "index.m3u8", SubtitlePlaylist(1));
    WriteFile(fr / "seg0.vtt",
              "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:126000,LOCAL:00:00:00.000\n\n"
              "00:01.000 --> 00:02.000\nBonjour\n");
    m.frenchCues = {{1.0, 2.0, "Bonjour"}};
}

}  // namespace

void RunFFmpeg(const std::vector<std::string>& args) {
    // "-y" overwrites an existing output without asking, so a run cannot stop at a question.
    std::vector<std::string> all = {RealFFmpeg(), "-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    if (platform::RunChild({all, {}, {}, 120000}) != 0)
        throw std::runtime_error("ffmpeg failed making test media: " + args.back());
}

// clang-format off
const HlsMedia& SampleHls() {
    // Declared before the media, so it is destroyed after it, and it lasts until the program ends.
    // Should the lambda below throw, the next call runs it again in this same folder.
    static TempFolder folder("hls");
    static const HlsMedia media = [] {
        HlsMedia m;
        m.root = folder.Path();
        const fs::path mp4 = m.root / "source.mp4";
        // The runs with "-c copy" take these streams over unchanged, so its key frames decide
        // where their segments begin.
        MakeTestVideo(mp4, 6);
        const fs::path r = m.root;
        Hls(mp4, r / "ts", {"-c", "copy", "-hls_segment_filename", (r / "ts/seg%03d.ts").string()});
        Hls(mp4, r / "fmp4", {"-c", "copy", "-hls_segment_type", "fmp4",
                              "-hls_fmp4_init_filename", "init.mp4",
                              "-hls_segment_filename", (r / "fmp4/seg%03d.m4s").string()});
        fs::create_directories(r / "aes");
        // An AES-128 key is 16 bytes, the length of this text. ffmpeg reads the file while it
        // encrypts, so folder and key must be there before the run.
        WriteFile(r / "aes/enc.key", std::string("0123456789abcdef"));
        // The lines of a key info file are the key's URI as written into the playlist, the path
        // ffmpeg reads the key from, and the IV in hex. The URI is relative, so the playlist still
        // finds its key when served or copied elsewhere.
        WriteFile(r / "keyinfo", "enc.key\n" + (r / "aes/enc.key").string() +
                                     "\n00112233445566778899aabbccddeeff\n");
        Hls(mp4, r / "aes", {"-c", "copy", "-hls_key_info_file", (r / "keyinfo").string(),
                             "-hls_segment_filename", (r / "aes/seg%03d.ts").string()});
        // Without an IV in the key info: each segment's media sequence number is its IV.
        fs::create_directories(r / "aesseq");
        WriteFile(r / "aesseq/enc.key", std::string("fedcba9876543210"));
        WriteFile(r / "keyinfo-seq", "enc.key\n" + (r / "aesseq/enc.key").string() + "\n");
        Hls(mp4, r / "aesseq", {"-c", "copy", "-hls_key_info_file", (r / "keyinfo-seq").string(),
                                "-hls_segment_filename", (r / "aesseq/seg%03d.ts").string()});
        // This run bypasses Hls(), because ADTS segments come from ffmpeg's segment muxer, so its
        // folder is made here.
        fs::create_directories(r / "aac");
        RunFFmpeg({"-i", mp4.string(), "-map", "0:a", "-c", "copy", "-f", "segment",
             "-segment_time", "1", "-segment_format", "adts",
             "-segment_list", (r / "aac/index.m3u8").string(), "-segment_list_type", "m3u8",
             (r / "aac/seg%03d.aac").string()});
        Hls(mp4, r / "range", {"-c", "copy", "-hls_flags", "single_file",
                               "-hls_segment_filename", (r / "range/all.ts").string()});
        // Every range after the first continues from the one before: drop its offset.
        std::string ranged = ReadFile(r / "range/index.m3u8");
        // The first range starts at byte 0, so everything up to and including its "@0" is kept as
        // it is. A later offset such as "@5000" cannot match, since its "@" is not followed by 0
        // and a line end.
        std::string first = ranged.substr(0, ranged.find("@0\n") + 3);
        // In the rest, "#EXT-X-BYTERANGE:4200@5000" becomes "#EXT-X-BYTERANGE:4200".
        WriteFile(r / "range/index.m3u8",
                  first + std::regex_replace(ranged.substr(first.size()),
                                             std::regex("(#EXT-X-BYTERANGE:[0-9]+)@[0-9]+"), "$1"));
        // Video is encoded anew here, so the source's key frames are gone and "-g 25" asks for new
        // ones, at most 25 frames apart, for the muxer to cut at.
        Hls(mp4, r / "low", {"-map", "0:v", "-c:v", "libx264", "-preset", "veryfast",
                             "-s", "160x120", "-b:v", "80k", "-g", "25",
                             "-hls_segment_filename", (r / "low/seg%03d.ts").string()});
        Hls(mp4, r / "high", {"-map", "0:v", "-c:v", "libx264", "-preset", "veryfast",
                              "-s", "320x240", "-b:v", "250k", "-g", "25",
                              "-hls_segment_filename", (r / "high/seg%03d.ts").string()});
        Hls(mp4, r / "audio", {"-map", "0:a", "-c", "copy",
                               "-hls_segment_filename", (r / "audio/seg%03d.ts").string()});
        // The default rendition stands second and has a comma inside its quoted name: a reader
        // that takes the first rendition, or splits attributes at every comma, goes wrong here.
        WriteFile(r / "master.m3u8",
                  "#EXTM3U\n"
                  "#EXT-X-INDEPENDENT-SEGMENTS\n"
                  "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Other\",DEFAULT=NO,"
                  "URI=\"audio2/index.m3u8\"\n"
                  "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Main, English\",DEFAULT=YES,"
                  "AUTOSELECT=YES,URI=\"audio/index.m3u8\"\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=200000,RESOLUTION=160x120,"
                  "CODECS=\"avc1.64000c,mp4a.40.2\",AUDIO=\"aud\"\n"
                  "low/index.m3u8\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=320x240,"
                  "CODECS=\"avc1.64000d,mp4a.40.2\",AUDIO=\"aud\"\n"
                  "high/index.m3u8\n");
        // The tones differ by an octave, so ToneOf() can tell which language ended up in which
        // stream.
        for (auto [name, hz] : {std::pair{"de", "880"}, std::pair{"en", "440"}}) {
            Hls("sine=frequency=" + std::string(hz) + ":duration=6", r / name,
                {"-c:a", "aac", "-b:a", "48k", "-hls_segment_filename",
                 (r / name / "seg%03d.ts").string()}, {"-f", "lavfi"});
        }
        WriteSubtitles(m);
        // The default audio is again not the first one. The literal in the French name is split
        // after \xA7 because a hex escape takes in all hex digits that follow, and the "a" of
        // "ais" is one.
        WriteFile(r / "tracks.m3u8",
                  "#EXTM3U\n"
                  "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"tones\",LANGUAGE=\"de\",NAME=\"Deutsch\","
                  "URI=\"de/index.m3u8\"\n"
                  "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"tones\",LANGUAGE=\"en\",NAME=\"English\","
                  "DEFAULT=YES,URI=\"en/index.m3u8\"\n"
                  "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",LANGUAGE=\"en\","
                  "NAME=\"English CC\",URI=\"subs-en/index.m3u8\"\n"
                  "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",LANGUAGE=\"fr\","
                  "NAME=\"Fran\xC3\xA7" "ais\",URI=\"subs-fr/index.m3u8\"\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=200000,RESOLUTION=160x120,AUDIO=\"tones\","
                  "SUBTITLES=\"subs\"\n"
                  "low/index.m3u8\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=320x240,AUDIO=\"tones\","
                  "SUBTITLES=\"subs\"\n"
                  "high/index.m3u8\n");
        return m;
    }();
    return media;
}
// clang-format on

FFmpegRun RunFetchTemplate(const std::string& input, const fs::path& ts) {
    FFmpegRun run;
    // The log lies next to the output, so runs at the same time need different output paths.
    fs::path log = ts.string() + ".log";
    run.code =
        platform::RunChild({CmdFetchToTs(RealFFmpeg(), input, ts.string()), {}, log, 120000});
    run.output = ReadFile(log);
    fs::remove(log);
    return run;
}

std::vector<ProbedStream> ProbeStreams(const fs::path& file) {
    TempFolder out("probe");
    // The exit code is not looked at: when ffprobe reports no streams, the list comes back empty
    // and the caller's checks on it fail.
    platform::RunChild({{"ffprobe", "-v", "error", "-show_entries",
                         "stream=codec_type,codec_name,height:stream_tags=language,handler_name:"
                         "stream_disposition=default",
                         "-of", "json", file.string()},
                        {},
                        out / "streams.json",
                        60000});
    std::vector<ProbedStream> streams;
    // With exceptions turned off, text that is no JSON gives a discarded value, which is tested
    // next.
    auto json = nlohmann::json::parse(ReadFile(out / "streams.json"), nullptr, false);
    if (json.is_discarded()) return streams;
    for (const auto& stream : json.value("streams", nlohmann::json::array())) {
        ProbedStream probed;
        probed.type = stream.value("codec_type", "");
        probed.codec = stream.value("codec_name", "");
        probed.height = stream.value("height", 0);
        // Streams without tags have no such object at all, so an empty one stands in and the names
        // become empty.
        auto tags = stream.value("tags", nlohmann::json::object());
        probed.language = tags.value("language", "");
        probed.title = tags.value("handler_name", "");
        probed.isDefault =
            stream.value("disposition", nlohmann::json::object()).value("default", 0);
        streams.push_back(probed);
    }
    return streams;
}

double ToneOf(const fs::path& file, int index) {
    TempFolder out("tone");
    const int rate = 8000;
    // Mono 16-bit samples at 8000 Hz: 4 seconds give 32000 samples, and the rate is far above
    // twice the 880 Hz of the higher tone.
    RunFFmpeg({"-i", file.string(), "-map", "0:a:" + std::to_string(index), "-t", "4", "-ac", "1",
               "-ar", std::to_string(rate), "-f", "s16le", out / "pcm"});
    const std::string pcm = ReadFile(out / "pcm");
    int crossings = 0;
    std::int16_t previous = 0;
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
        // The bytes are little-endian and go through unsigned char, or a low byte of 0x80 and
        // above would be sign-extended over the high one. 0x38 0xFF gives 0xFF38, which is -200.
        std::int16_t sample = static_cast<std::int16_t>(
            static_cast<unsigned char>(pcm[i]) | (static_cast<unsigned char>(pcm[i + 1]) << 8));
        // Zero counts as positive, so a wave that touches zero on its way down is counted once.
        if ((previous < 0) != (sample < 0)) ++crossings;
        previous = sample;
    }
    // The length comes from the samples read, so a stream shorter than 4 seconds is still measured
    // rightly. A period has two crossings: 3520 of them in 4 seconds make 440 Hz. No samples at
    // all give 0.
    const double seconds = static_cast<double>(pcm.size() / 2) / rate;
    return seconds > 0 ? crossings / 2.0 / seconds : 0;
}

std::vector<Cue> CuesOf(const fs::path& file, int index) {
    TempFolder out("cues");
    RunFFmpeg({"-i", file.string(), "-map", "0:s:" + std::to_string(index), "-f", "webvtt",
               out / "cues.vtt"});
    const std::string vtt = ReadFile(fs::path(out / "cues.vtt"));
    // "00:01.800 --> 00:02.600" or with hours, then the text up to a blank line.
    static const std::regex kCue(
        "(?:(\\d+):)?(\\d\\d):(\\d\\d\\.\\d{3}) --> "
        "(?:(\\d+):)?(\\d\\d):(\\d\\d\\.\\d{3})[^\\n]*\\n"
        "((?:[^\\n]+\\n?)+)");
    // Reads the three groups from `at` on: hours, which may be absent, minutes and seconds. The
    // start time begins at group 1, the end time at group 4, and group 7 is the text.
    auto seconds = [](const std::smatch& m, int at) {
        return (m[at].matched ? std::stod(m[at]) * 3600 : 0) + std::stod(m[at + 1]) * 60 +
               std::stod(m[at + 2]);
    };
    std::vector<Cue> cues;
    for (std::sregex_iterator it(vtt.begin(), vtt.end(), kCue), end; it != end; ++it) {
        // Line breaks within a cue stay; those at its end are dropped, so the text compares equal
        // to a plain string.
        std::string text = (*it)[7];
        while (!text.empty() && text.back() == '\n') text.pop_back();
        cues.push_back({seconds(*it, 1), seconds(*it, 4), text});
    }
    return cues;
}

std::string CueMismatch(const std::vector<Cue>& cues, const std::vector<Cue>& published) {
    auto text = [](const Cue& cue) {
        return std::to_string(cue.start) + " --> " + std::to_string(cue.end) + " " + cue.text;
    };
    // Comparing the counts first keeps published[i] within bounds in the loop.
    if (cues.size() != published.size())
        return std::to_string(cues.size()) + " cues, not " + std::to_string(published.size());
    for (std::size_t i = 0; i < cues.size(); ++i) {
        const Cue& got = cues[i];
        const Cue& want = published[i];
        // Texts must match exactly, while times may be 0.1 s off, as they are rounded when media
        // is remuxed. The first cue that differs ends the search.
        if (got.text != want.text || std::abs(got.start - want.start) > 0.1 ||
            std::abs(got.end - want.end) > 0.1)
            return "cue " + std::to_string(i) + ": " + text(got) + ", not " + text(want);
    }
    return "";
}

}  // namespace velmora::test
