#include "tests/playlist/PlaylistMedia.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>

#include "ffmpeg/FFmpegTool.h"
#include "platform/process.h"
#include "tests/support/TestSupport.h"

namespace velmora::test {
namespace {

void Run(const std::vector<std::string>& args) {
    std::vector<std::string> all = {RealFFmpeg(), "-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    if (platform::RunChild({all, {}, {}, 120000}) != 0)
        throw std::runtime_error("ffmpeg failed making test media: " + args.back());
}

// A 1-second HLS muxer run of `input` into folder/index.m3u8 with further options, and
// options of the input before it.
void Hls(const fs::path& input, const fs::path& folder, std::vector<std::string> options,
         std::vector<std::string> args = {}) {
    fs::create_directories(folder);
    args.insert(args.end(), {"-i", input.string()});
    args.insert(args.end(), options.begin(), options.end());
    for (const char* option : {"-f", "hls", "-hls_time", "1", "-hls_list_size", "0"})
        args.push_back(option);
    args.push_back((folder / "index.m3u8").string());
    Run(args);
}

}  // namespace

// clang-format off
const HlsMedia& SampleHls() {
    static TempFolder folder("hls");
    static const HlsMedia media = [] {
        HlsMedia m;
        m.root = folder.Path();
        const fs::path mp4 = m.root / "source.mp4";
        MakeTestVideo(mp4, 6);
        const fs::path r = m.root;
        Hls(mp4, r / "ts", {"-c", "copy", "-hls_segment_filename", (r / "ts/seg%03d.ts").string()});
        Hls(mp4, r / "fmp4", {"-c", "copy", "-hls_segment_type", "fmp4",
                              "-hls_fmp4_init_filename", "init.mp4",
                              "-hls_segment_filename", (r / "fmp4/seg%03d.m4s").string()});
        fs::create_directories(r / "aes");
        WriteFile(r / "aes/enc.key", std::string("0123456789abcdef"));
        WriteFile(r / "keyinfo", "enc.key\n" + (r / "aes/enc.key").string() +
                                     "\n00112233445566778899aabbccddeeff\n");
        Hls(mp4, r / "aes", {"-c", "copy", "-hls_key_info_file", (r / "keyinfo").string(),
                             "-hls_segment_filename", (r / "aes/seg%03d.ts").string()});
        fs::create_directories(r / "aac");
        Run({"-i", mp4.string(), "-map", "0:a", "-c", "copy", "-f", "segment",
             "-segment_time", "1", "-segment_format", "adts",
             "-segment_list", (r / "aac/index.m3u8").string(), "-segment_list_type", "m3u8",
             (r / "aac/seg%03d.aac").string()});
        Hls(mp4, r / "range", {"-c", "copy", "-hls_flags", "single_file",
                               "-hls_segment_filename", (r / "range/all.ts").string()});
        // Every range after the first continues from the one before: drop its offset.
        std::string ranged = ReadFile(r / "range/index.m3u8");
        std::string first = ranged.substr(0, ranged.find("@0\n") + 3);
        WriteFile(r / "range/index.m3u8",
                  first + std::regex_replace(ranged.substr(first.size()),
                                             std::regex("(#EXT-X-BYTERANGE:[0-9]+)@[0-9]+"), "$1"));
        Hls(mp4, r / "low", {"-map", "0:v", "-c:v", "libx264", "-preset", "veryfast",
                             "-s", "160x120", "-b:v", "80k", "-g", "25",
                             "-hls_segment_filename", (r / "low/seg%03d.ts").string()});
        Hls(mp4, r / "high", {"-map", "0:v", "-c:v", "libx264", "-preset", "veryfast",
                              "-s", "320x240", "-b:v", "250k", "-g", "25",
                              "-hls_segment_filename", (r / "high/seg%03d.ts").string()});
        Hls(mp4, r / "audio", {"-map", "0:a", "-c", "copy",
                               "-hls_segment_filename", (r / "audio/seg%03d.ts").string()});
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
        for (auto [name, hz] : {std::pair{"de", "880"}, std::pair{"en", "440"}}) {
            Hls("sine=frequency=" + std::string(hz) + ":duration=6", r / name,
                {"-c:a", "aac", "-b:a", "48k", "-hls_segment_filename",
                 (r / name / "seg%03d.ts").string()}, {"-f", "lavfi"});
        }
        WriteFile(r / "tracks.m3u8",
                  "#EXTM3U\n"
                  "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"tones\",LANGUAGE=\"de\",NAME=\"Deutsch\","
                  "URI=\"de/index.m3u8\"\n"
                  "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"tones\",LANGUAGE=\"en\",NAME=\"English\","
                  "DEFAULT=YES,URI=\"en/index.m3u8\"\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=200000,RESOLUTION=160x120,AUDIO=\"tones\"\n"
                  "low/index.m3u8\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=320x240,AUDIO=\"tones\"\n"
                  "high/index.m3u8\n");
        return m;
    }();
    return media;
}
// clang-format on

FFmpegRun RunFetchTemplate(const std::string& input, const fs::path& ts) {
    FFmpegRun run;
    fs::path log = ts.string() + ".log";
    run.code =
        platform::RunChild({CmdFetchToTs(RealFFmpeg(), input, ts.string()), {}, log, 120000});
    run.output = ReadFile(log);
    fs::remove(log);
    return run;
}

std::vector<ProbedStream> ProbeStreams(const fs::path& file) {
    TempFolder out("probe");
    platform::RunChild({{"ffprobe", "-v", "error", "-show_entries",
                         "stream=codec_type,height:stream_tags=language,handler_name:"
                         "stream_disposition=default",
                         "-of", "json", file.string()},
                        {},
                        out / "streams.json",
                        60000});
    std::vector<ProbedStream> streams;
    auto json = nlohmann::json::parse(ReadFile(out / "streams.json"), nullptr, false);
    if (json.is_discarded()) return streams;
    for (const auto& stream : json.value("streams", nlohmann::json::array())) {
        ProbedStream probed;
        probed.type = stream.value("codec_type", "");
        probed.height = stream.value("height", 0);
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
    Run({"-i", file.string(), "-map", "0:a:" + std::to_string(index), "-t", "4", "-ac", "1", "-ar",
         std::to_string(rate), "-f", "s16le", out / "pcm"});
    const std::string pcm = ReadFile(out / "pcm");
    int crossings = 0;
    std::int16_t previous = 0;
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
        std::int16_t sample = static_cast<std::int16_t>(
            static_cast<unsigned char>(pcm[i]) | (static_cast<unsigned char>(pcm[i + 1]) << 8));
        if ((previous < 0) != (sample < 0)) ++crossings;
        previous = sample;
    }
    const double seconds = static_cast<double>(pcm.size() / 2) / rate;
    return seconds > 0 ? crossings / 2.0 / seconds : 0;
}

}  // namespace velmora::test
