#pragma once
// The ffmpeg program: where it is found, the command lines it is given, and how it is run.
//
// Every command is an argument vector whose first element is the ffmpeg path; each placeholder
// fills exactly one argument, so no file name can split or add arguments.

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
Command CmdProbe(const std::string& ffmpeg, const std::string& input);
Command CmdGrabFrame(const std::string& ffmpeg, const std::string& input, int second,
                     const std::string& jpeg);
Command CmdCutCopy(const std::string& ffmpeg, const std::string& input, int start, int end,
                   const std::string& piece);
Command CmdCutCrop(const std::string& ffmpeg, const std::string& input, int start, int end,
                   const std::string& crop, const std::string& piece);
Command CmdTailCopy(const std::string& ffmpeg, const std::string& input, int start,
                    const std::string& piece);
Command CmdTailCrop(const std::string& ffmpeg, const std::string& input, int start,
                    const std::string& crop, const std::string& piece);
Command CmdConcatCopy(const std::string& ffmpeg, const std::string& list,
                      const std::string& output);
Command CmdConcatEncode(const std::string& ffmpeg, const std::string& list,
                        const std::string& output);

// A file path as ffmpeg is given it: absolute, so that a name beginning with "-" is never read
// as an option and a run's working folder cannot change what the path names.
std::string AbsolutePath(const std::string& path);

// Where ffmpeg is looked for; FindFFmpeg fills it from the running process.
struct FFmpegSearch {
    std::string programDir;  // with a trailing "/"
    std::string pathVar;     // $PATH
    std::string home;        // $HOME
};

// The first candidate that exists: programDir + "ffmpeg"; the first executable "ffmpeg" in a
// $PATH folder, by its full path; $HOME/.local/bin/ffmpeg; /opt/ffmpeg/bin/ffmpeg;
// /usr/local/bin/ffmpeg. Empty when there is none.
std::string FindFFmpegIn(const FFmpegSearch& where);

// Looks ffmpeg up afresh at every call; nothing is cached.
std::string FindFFmpeg();

// Runs a command and waits for it; returns its exit code, -1 when it could not start.
int RunProcess(const Command& cmd, const std::string& workDir);

// As RunProcess, but a child still running after limitMs is killed and -2 is returned.
int RunProcessTimed(const Command& cmd, const std::string& workDir, int limitMs);

}  // namespace velmora
