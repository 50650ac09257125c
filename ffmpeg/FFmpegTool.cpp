/*
 * Builds ffmpeg's argument lists and finds the program on disk. A command grows in layers: Reading
 * starts it with the input, Remux or Encode adds the codecs and the output, and the With functions
 * insert into the finished list. They go by position, which has a meaning for ffmpeg: options
 * before an "-i" belong to that input, those after the inputs to the output. So the output has to
 * stay the last argument and the media the first "-i".
 */
#include "ffmpeg/FFmpegTool.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"

namespace velmora {

void AddMp4Output(Command& command, const std::string& output) {
    // The output goes last: WithAudioTracks and WithSubtitleTracks insert just before the final
    // argument.
    command.insert(command.end(), {"-movflags", "+faststart", output});
}

void AddH264(Command& command, const std::string& preset) {
    command.insert(command.end(), {"-c:v", "libx264", "-preset", preset});
}

namespace {

// ffmpeg reading `input`; the segments of a local playlist may have any extension.
Command Reading(const std::string& ffmpeg, const std::string& input, bool playlist) {
    Command command{ffmpeg, "-y"};
    // An option of the input, so it has to stand before "-i".
    if (playlist) command.insert(command.end(), {"-allowed_extensions", "ALL"});
    command.insert(command.end(), {"-i", input});
    return command;
}

// Every stream copied into the MP4.
Command Remux(Command command, const std::string& output) {
    command.insert(command.end(), {"-c", "copy"});
    AddMp4Output(command, output);
    return command;
}

// The picture re-encoded to H.264, the sound to AAC.
Command Encode(Command command, const std::string& output) {
    AddH264(command, "medium");
    command.insert(command.end(), {"-c:a", "aac"});
    AddMp4Output(command, output);
    return command;
}

}  // namespace

Command CmdRemuxPlaylist(const std::string& ffmpeg, const std::string& input,
                         const std::string& output) {
    return Remux(Reading(ffmpeg, input, true), output);
}

Command CmdRemuxTsStream(const std::string& ffmpeg, const std::string& output) {
    // A pipe has no file name to hint at its format, so -f names it ahead of the input.
    return Remux({ffmpeg, "-y", "-f", "mpegts", "-i", "pipe:0"}, output);
}

Command CmdRemuxFile(const std::string& ffmpeg, const std::string& input,
                     const std::string& output) {
    return Remux(Reading(ffmpeg, input, false), output);
}

Command CmdEncodePlaylist(const std::string& ffmpeg, const std::string& input,
                          const std::string& output) {
    return Encode(Reading(ffmpeg, input, true), output);
}

Command CmdEncodeFile(const std::string& ffmpeg, const std::string& input,
                      const std::string& output) {
    return Encode(Reading(ffmpeg, input, false), output);
}

Command CmdFetchToTs(const std::string& ffmpeg, const std::string& url, const std::string& ts) {
    Command command = Reading(ffmpeg, url, true);
    command.insert(command.end(), {"-c", "copy", "-f", "mpegts", ts});
    return command;
}

Command CmdFetchAddressToTs(const std::string& ffmpeg, const std::string& url,
                            const std::string& ts, const std::string& caFile) {
    Command command = CmdFetchToTs(ffmpeg, url, ts);
    // The option counts in microseconds: 15,000,000 is 15 s.
    const std::vector<std::string> timeout{"-rw_timeout", std::to_string(kReadTimeoutMicroseconds)};
    if (SplitAddress(url).scheme != "https") {
        command.insert(command.begin() + 1, {"-protocol_whitelist", kPlainProtocols});
        command.insert(command.begin() + 1, timeout.begin(), timeout.end());
        return command;
    }
    // Of the playlist demuxer, which is not allowed here; ffmpeg refuses an option no part takes.
    auto extensions = std::find(command.begin(), command.end(), "-allowed_extensions");
    // Two elements go, the option and its value "ALL". This relies on CmdFetchToTs adding them:
    // were they absent, find would return end() and the erase would be undefined.
    command.erase(extensions, extensions + 2);
    command.insert(command.begin() + 1,
                   {"-protocol_whitelist", kSecureProtocols, "-format_whitelist",
                    kOneResourceFormats, "-tls_verify", "1", "-ca_file", caFile});
    command.insert(command.begin() + 1, timeout.begin(), timeout.end());
    return command;
}

Command CmdFetchTracksToTs(const std::string& ffmpeg, const std::string& url,
                           const std::string& ts) {
    Command command = CmdFetchToTs(ffmpeg, url, ts);
    auto codec = std::find(command.begin(), command.end(), "-c");
    // The "?" lets an input without video through, while missing audio makes ffmpeg fail.
    command.insert(codec, {"-map", "0:v?", "-map", "0:a"});
    return command;
}

Command WithAudioTracks(Command command, const std::vector<AudioTag>& audio) {
    // Any -map turns off ffmpeg's own choice of streams, so the video has to be named too.
    Command options{"-map", "0:v?"};
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const std::string n = std::to_string(i);
        // The second track (i = 1) takes 0:a:1 and becomes output audio stream 1; its disposition
        // "0" clears a default flag that the input may have set.
        options.insert(options.end(),
                       {"-map", "0:a:" + n, "-metadata:s:a:" + n, "language=" + audio[i].language,
                        "-metadata:s:a:" + n, "handler_name=" + audio[i].title,
                        "-disposition:a:" + n, i == 0 ? "default" : "0"});
    }
    command.insert(command.end() - 1, options.begin(), options.end());
    return command;
}

Command WithSubtitleTracks(Command command, const std::vector<SubtitleTag>& subtitles) {
    if (subtitles.empty()) return command;
    Command inputs, options;
    // Mapping the subtitles alone would drop picture and sound. A command that also needs
    // WithAudioTracks has to get it first: its -map is then found here, and the video is not
    // mapped twice.
    if (std::find(command.begin(), command.end(), "-map") == command.end())
        options = {"-map", "0:v?", "-map", "0:a?"};
    for (std::size_t i = 0; i < subtitles.size(); ++i) {
        const std::string n = std::to_string(i);
        inputs.insert(inputs.end(), {"-i", AbsolutePath(subtitles[i].file)});
        // Input 0 is the media, so file i is input i + 1: the second file is mapped as 2:s:0 and
        // tagged as output subtitle stream 1.
        options.insert(options.end(), {"-map", std::to_string(i + 1) + ":s:0", "-metadata:s:s:" + n,
                                       "language=" + subtitles[i].language, "-metadata:s:s:" + n,
                                       "handler_name=" + subtitles[i].title});
    }
    // After "-c copy": WebVTT cannot be copied into an MP4.
    options.insert(options.end(), {"-c:s", "mov_text"});
    command.insert(command.end() - 1, options.begin(), options.end());
    // Searched only now, since the insert above may invalidate iterators. The new inputs go behind
    // the first "-i" and its value, ahead of the output options, which would otherwise be read as
    // options of the next input.
    auto input = std::find(command.begin(), command.end(), "-i");
    command.insert(input + 2, inputs.begin(), inputs.end());
    return command;
}

Command WithRequestHeaders(Command command, const RequestHeaders& headers) {
    Command options{"-user_agent", headers.UserAgent()};
    if (!headers.Referer().empty()) options.insert(options.end(), {"-referer", headers.Referer()});
    // Ahead of the first "-i", so they apply to the media and not to subtitle inputs after it.
    command.insert(std::find(command.begin(), command.end(), "-i"), options.begin(), options.end());
    return command;
}

namespace {

FFmpegSearch ProcessSearch() {
    return {platform::ProgramDir(), platform::GetEnv("PATH"), platform::GetEnv("HOME")};
}

}  // namespace

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    // This overload reports failure through `ec` instead of throwing; the path then goes back as
    // given.
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.string();
}

std::string FindToolIn(const std::string& tool, const FFmpegSearch& where) {
    if (!where.programDir.empty() && platform::IsRegularFile(where.programDir + tool))
        return where.programDir + tool;
    // The path found, never the bare name: a run changes into the input's folder first, where
    // a search of its own could find another program of that name.
    if (std::string onPath = platform::FindOnPath(tool, where.pathVar); !onPath.empty())
        return onPath;
    // Without a home the first entry is left empty and skipped; otherwise "/.local/bin/" at the
    // root would be searched.
    for (const std::string& candidate :
         {where.home.empty() ? std::string() : where.home + "/.local/bin/" + tool,
          "/opt/ffmpeg/bin/" + tool, "/usr/local/bin/" + tool}) {
        if (!candidate.empty() && platform::IsRegularFile(candidate)) return candidate;
    }
    return {};
}

std::string FindFFmpegIn(const FFmpegSearch& where) { return FindToolIn("ffmpeg", where); }

std::string FindFFmpeg() { return FindToolIn("ffmpeg", ProcessSearch()); }

std::string FindFFprobe() { return FindToolIn("ffprobe", ProcessSearch()); }

}  // namespace velmora
