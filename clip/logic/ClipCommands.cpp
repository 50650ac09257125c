#include "clip/logic/ClipCommands.h"

#include <string>

namespace velmora {

Command CmdProbe(const std::string& ffmpeg, const std::string& input) {
    return {ffmpeg, "-i", input};
}

Command CmdVideoPackets(const std::string& ffprobe, const std::string& input) {
    return {ffprobe,
            "-v",
            "quiet",
            "-select_streams",
            "V:0",
            "-show_entries",
            "format=start_time:packet=pts_time,dts_time,flags",
            "-of",
            "compact",
            input};
}

Command CmdGrabFrame(const std::string& ffmpeg, const std::string& input, int second,
                     const std::string& jpeg) {
    return {ffmpeg,      "-y", "-ss", std::to_string(second), "-i", input,
            "-frames:v", "1",  "-vf", "scale=480:-1",         jpeg};
}

namespace {

// Microseconds as ffmpeg takes a time: "12", "5.005", "0.023222".
std::string SecondsArg(std::int64_t us) {
    std::string text = std::to_string(us / 1000000);
    if (std::int64_t fraction = us % 1000000) {
        std::string digits = std::to_string(1000000 + fraction).substr(1);
        text += "." + digits.substr(0, digits.find_last_not_of('0') + 1);
    }
    return text;
}

// "-ss <from>" before an input; nothing for the file's start, where no seek is needed.
void SeekTo(Command& cmd, std::int64_t fromUs) {
    if (fromUs > 0) cmd.insert(cmd.end(), {"-ss", SecondsArg(fromUs)});
}

}  // namespace

Command CmdCutCopy(const std::string& ffmpeg, const std::string& input, const CopyCut& cut,
                   const std::string& piece) {
    Command cmd = {ffmpeg, "-y"};
    SeekTo(cmd, cut.fromUs);
    cmd.insert(cmd.end(), {"-to", SecondsArg(cut.videoToUs), "-i", input});
    SeekTo(cmd, cut.fromUs);
    cmd.insert(cmd.end(), {"-to", SecondsArg(cut.audioToUs), "-i", input, "-map", "0:V:0?", "-map",
                           "1:a:0?", "-c", "copy", "-copypriorss:a", "0", piece});
    return cmd;
}

Command CmdTailCopy(const std::string& ffmpeg, const std::string& input, std::int64_t fromUs,
                    const std::string& piece) {
    Command cmd = {ffmpeg, "-y"};
    SeekTo(cmd, fromUs);
    cmd.insert(cmd.end(), {"-i", input, "-map", "0:V:0?", "-map", "0:a:0?", "-c", "copy",
                           "-copypriorss:a", "0", piece});
    return cmd;
}

Command CmdCutCrop(const std::string& ffmpeg, const std::string& input, int start, int end,
                   const std::string& crop, const std::string& piece) {
    return {ffmpeg,    "-y",
            "-ss",     std::to_string(start),
            "-to",     std::to_string(end),
            "-i",      input,
            "-vf",     "crop=" + crop,
            "-c:v",    "libx264",
            "-preset", "veryfast",
            "-c:a",    "aac",
            piece};
}

Command CmdTailCrop(const std::string& ffmpeg, const std::string& input, int start,
                    const std::string& crop, const std::string& piece) {
    return {ffmpeg, "-y",      "-ss",     std::to_string(start),
            "-i",   input,     "-vf",     "crop=" + crop,
            "-c:v", "libx264", "-preset", "veryfast",
            "-c:a", "aac",     piece};
}

Command CmdConcatCopy(const std::string& ffmpeg, const std::string& list,
                      const std::string& output) {
    return {ffmpeg, "-y", "-f",   "concat",    "-safe",      "0",   "-i",
            list,   "-c", "copy", "-movflags", "+faststart", output};
}

Command CmdConcatEncode(const std::string& ffmpeg, const std::string& list,
                        const std::string& output) {
    return {ffmpeg, "-y",  "-f",        "concat",     "-safe",   "0",
            "-i",   list,  "-c:v",      "libx264",    "-preset", "veryfast",
            "-c:a", "aac", "-movflags", "+faststart", output};
}

}  // namespace velmora
