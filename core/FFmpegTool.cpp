/*
 * Builds ffmpeg's argument vectors, finds the program and runs it as a child process. A caller
 * takes the path from FindFFmpeg, hands it with its file names to one of the Cmd functions, and
 * passes the vector to RunProcess or RunProcessTimed. The Cmd functions only put arguments
 * together: they check neither paths nor times, and no state is kept between calls. The order of
 * the arguments matters, as ffmpeg applies an option to the file named after it.
 */
#include "FFmpegTool.h"

#include <filesystem>
#include <system_error>

#include "files.h"
#include "paths.h"
#include "process.h"

namespace velmora {

// `-allowed_extensions` belongs to ffmpeg's HLS reader, so it stands before `-i` and is left out
// where the input is a plain file. `-y` overwrites the output without a question that nobody would
// answer.
Command CmdRemuxPlaylist(const std::string& ffmpeg, const std::string& input,
                         const std::string& output) {
    return {ffmpeg, "-y",   "-allowed_extensions", "ALL",        "-i",  input,
            "-c",   "copy", "-movflags",           "+faststart", output};
}

Command CmdRemuxFile(const std::string& ffmpeg, const std::string& input,
                     const std::string& output) {
    return {ffmpeg, "-y", "-i", input, "-c", "copy", "-movflags", "+faststart", output};
}

// Slower than the remux, as the picture and sound are decoded and encoded again, but the output no
// longer depends on the codecs of the input.
Command CmdEncodePlaylist(const std::string& ffmpeg, const std::string& input,
                          const std::string& output) {
    return {ffmpeg,      "-y",         "-allowed_extensions",
            "ALL",       "-i",         input,
            "-c:v",      "libx264",    "-preset",
            "medium",    "-c:a",       "aac",
            "-movflags", "+faststart", output};
}

Command CmdEncodeFile(const std::string& ffmpeg, const std::string& input,
                      const std::string& output) {
    return {ffmpeg,   "-y",   "-i",  input,       "-c:v",       "libx264", "-preset",
            "medium", "-c:a", "aac", "-movflags", "+faststart", output};
}

// `-f mpegts` sets the container whatever the ending of `ts` is.
Command CmdFetchToTs(const std::string& ffmpeg, const std::string& url, const std::string& ts) {
    return {ffmpeg,   "-y", "-allowed_extensions", "ALL", "-i", url, "-c", "copy", "-f",
            "mpegts", ts};
}

// With no output named, ffmpeg prints what it knows of the input and exits with an error code, so
// the code says nothing about the input.
Command CmdProbe(const std::string& ffmpeg, const std::string& input) {
    return {ffmpeg, "-i", input};
}

Command CmdGrabFrame(const std::string& ffmpeg, const std::string& input, int second,
                     const std::string& jpeg) {
    // The -1 lets ffmpeg work out the height from the picture's shape: 1920x1080 becomes 480x270.
    return {ffmpeg,      "-y", "-i",  input,          "-ss", std::to_string(second),
            "-frames:v", "1",  "-vf", "scale=480:-1", jpeg};
}

Command CmdCutCopy(const std::string& ffmpeg, const std::string& input, int start, int end,
                   const std::string& piece) {
    // Both times count from the input's start, so 10 and 25 give a piece of 15 seconds.
    return {ffmpeg, "-y",   "-i", input, "-ss", std::to_string(start), "-to", std::to_string(end),
            "-c",   "copy", piece};
}

Command CmdCutCrop(const std::string& ffmpeg, const std::string& input, int start, int end,
                   const std::string& crop, const std::string& piece) {
    // A filter needs decoded frames, so the video cannot be copied here. `crop` goes into the
    // filter's text unchecked and must be in its syntax.
    return {ffmpeg,    "-y",
            "-i",      input,
            "-ss",     std::to_string(start),
            "-to",     std::to_string(end),
            "-vf",     "crop=" + crop,
            "-c:v",    "libx264",
            "-preset", "veryfast",
            "-c:a",    "aac",
            piece};
}

Command CmdTailCopy(const std::string& ffmpeg, const std::string& input, int start,
                    const std::string& piece) {
    return {ffmpeg, "-y", "-i", input, "-ss", std::to_string(start), "-c", "copy", piece};
}

Command CmdTailCrop(const std::string& ffmpeg, const std::string& input, int start,
                    const std::string& crop, const std::string& piece) {
    return {ffmpeg, "-y",           "-i",   input,     "-ss",     std::to_string(start),
            "-vf",  "crop=" + crop, "-c:v", "libx264", "-preset", "veryfast",
            "-c:a", "aac",          piece};
}

Command CmdConcatCopy(const std::string& ffmpeg, const std::string& list,
                      const std::string& output) {
    // `-safe 0` lets the list name absolute paths, which the concat reader refuses by default.
    // Copying needs pieces that share their codecs and parameters.
    return {ffmpeg, "-y", "-f",   "concat",    "-safe",      "0",   "-i",
            list,   "-c", "copy", "-movflags", "+faststart", output};
}

Command CmdConcatEncode(const std::string& ffmpeg, const std::string& list,
                        const std::string& output) {
    return {ffmpeg, "-y",  "-f",        "concat",     "-safe",   "0",
            "-i",   list,  "-c:v",      "libx264",    "-preset", "veryfast",
            "-c:a", "aac", "-movflags", "+faststart", output};
}

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // The error code overload does not throw; on failure the path comes back as it was given.
    return ec ? path : absolute.string();
}

std::string FindFFmpegIn(const FFmpegSearch& where) {
    if (!where.programDir.empty() && platform::IsRegularFile(where.programDir + "ffmpeg"))
        return where.programDir + "ffmpeg";
    // The path found, never the bare name: a run changes into the input's folder first, where
    // a search of its own could find another "ffmpeg".
    if (std::string onPath = platform::FindOnPath("ffmpeg", where.pathVar); !onPath.empty())
        return onPath;
    // Without a home folder the first candidate is empty and skipped, instead of becoming
    // "/.local/bin/ffmpeg".
    for (const std::string& candidate :
         {where.home.empty() ? std::string() : where.home + "/.local/bin/ffmpeg",
          std::string("/opt/ffmpeg/bin/ffmpeg"), std::string("/usr/local/bin/ffmpeg")}) {
        if (!candidate.empty() && platform::IsRegularFile(candidate)) return candidate;
    }
    return {};
}

std::string FindFFmpeg() {
    return FindFFmpegIn(
        {platform::ProgramDir(), platform::GetEnv("PATH"), platform::GetEnv("HOME")});
}

int RunProcess(const Command& cmd, const std::string& workDir) {
    // The last field is the time limit in milliseconds; -1 sets none.
    return platform::RunChild({cmd, workDir, {}, -1});
}

int RunProcessTimed(const Command& cmd, const std::string& workDir, int limitMs) {
    return platform::RunChild({cmd, workDir, {}, limitMs});
}

}  // namespace velmora
