#pragma once
// The ffmpeg program: where it is found, the command lines it is given, and how it is run.
//
// Every command is an argument vector whose first element is the ffmpeg path; each placeholder
// fills exactly one argument, so no file name can split or add arguments.

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

using Command = std::vector<std::string>;

// Conversion (main window).
Command CmdRemuxPlaylist(const std::string& ffmpeg, const std::string& input,
                         const std::string& output);
Command CmdRemuxFile(const std::string& ffmpeg, const std::string& input,
                     const std::string& output);
Command CmdEncodePlaylist(const std::string& ffmpeg, const std::string& input,
                          const std::string& output);
Command CmdEncodeFile(const std::string& ffmpeg, const std::string& input,
                      const std::string& output);
Command CmdFetchToTs(const std::string& ffmpeg, const std::string& url, const std::string& ts);

// Clip editor. The probe's console output is captured by the runner (ProcessRequest::outputFile).
// Every seek stands before the input ("-ss N -i in"): ffmpeg jumps to the key frame before N and
// decodes from there, instead of decoding the whole file up to N.
Command CmdProbe(const std::string& ffmpeg, const std::string& input);
// ffprobe's list of the first video stream's packets (presentation and decoding times, flags)
// and the file's start time, in its compact form on standard output; nothing is decoded.
Command CmdVideoPackets(const std::string& ffprobe, const std::string& input);
Command CmdGrabFrame(const std::string& ffmpeg, const std::string& input, int second,
                     const std::string& jpeg);

// Where a stream-copy cut reads its input, in microseconds from the file's start. The cut
// begins at `fromUs`, which should be a key frame's time; the picture ends before the packet
// whose decoding time is `videoToUs`, the sound at `audioToUs`. The input is opened once for
// each, so that both can end where the last frame kept stops showing.
struct CopyCut {
    std::int64_t fromUs = 0;
    std::int64_t videoToUs = 0;
    std::int64_t audioToUs = 0;
};
// First video and first audio stream, either of which may be missing. Sound before the cut's
// start is left out, so that every piece begins with its key frame.
Command CmdCutCopy(const std::string& ffmpeg, const std::string& input, const CopyCut& cut,
                   const std::string& piece);
Command CmdTailCopy(const std::string& ffmpeg, const std::string& input, std::int64_t fromUs,
                    const std::string& piece);
Command CmdCutCrop(const std::string& ffmpeg, const std::string& input, int start, int end,
                   const std::string& crop, const std::string& piece);
Command CmdTailCrop(const std::string& ffmpeg, const std::string& input, int start,
                    const std::string& crop, const std::string& piece);
Command CmdConcatCopy(const std::string& ffmpeg, const std::string& list,
                      const std::string& output);
Command CmdConcatEncode(const std::string& ffmpeg, const std::string& list,
                        const std::string& output);

// A file path as ffmpeg is given it: absolute, so that a name beginning with "-" is never read
// as an option and a run's working folder cannot change what the path names.
std::string AbsolutePath(const std::string& path);

// Where ffmpeg and ffprobe are looked for; FindFFmpeg and FindFFprobe fill it from the running
// process.
struct FFmpegSearch {
    std::string programDir;  // with a trailing "/"
    std::string pathVar;     // $PATH
    std::string home;        // $HOME
};

// The first candidate that exists, for `tool` "ffmpeg" or "ffprobe": programDir + tool; the first
// executable of that name in a $PATH folder, by its full path; $HOME/.local/bin/tool;
// /opt/ffmpeg/bin/tool; /usr/local/bin/tool. Empty when there is none.
std::string FindToolIn(const std::string& tool, const FFmpegSearch& where);
std::string FindFFmpegIn(const FFmpegSearch& where);

// Look the tool up afresh at every call; nothing is cached.
std::string FindFFmpeg();
std::string FindFFprobe();

// Runs a command and waits for it; returns its exit code, -1 when it could not start.
int RunProcess(const Command& cmd, const std::string& workDir);

// As RunProcess, but a child still running after limitMs is killed and -2 is returned.
int RunProcessTimed(const Command& cmd, const std::string& workDir, int limitMs);

}  // namespace velmora
