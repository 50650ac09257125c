#include "clip/logic/ClipCommands.h"

#include <optional>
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

Command CmdStreams(const std::string& ffprobe, const std::string& input) {
    return {ffprobe,
            "-v",
            "quiet",
            "-show_entries",
            "stream=index,codec_type,codec_name,profile,level,pix_fmt,time_base:"
            "stream_disposition=attached_pic:stream_tags=language",
            "-of",
            "compact",
            input};
}

Command CmdGrabFrame(const std::string& ffmpeg, const std::string& input, int second,
                     const std::string& jpeg) {
    return {ffmpeg,      "-y", "-ss", std::to_string(second), "-i", input,
            "-frames:v", "1",  "-vf", "scale=480:-1",         jpeg};
}

std::string SecondsText(std::int64_t us) {
    std::string text = std::to_string(us / 1000000);
    if (std::int64_t fraction = us % 1000000) {
        std::string digits = std::to_string(1000000 + fraction).substr(1);
        text += "." + digits.substr(0, digits.find_last_not_of('0') + 1);
    }
    return text;
}

namespace {

// "-ss <from>" before an input; nothing for the file's start, where no seek is needed.
void SeekTo(Command& cmd, std::int64_t fromUs) {
    if (fromUs > 0) cmd.insert(cmd.end(), {"-ss", SecondsText(fromUs)});
}

// The encoder of a bridge, matching the stream it joins.
void BridgeEncoder(Command& cmd, const BridgeFormat& format) {
    if (format.codec == "hevc") {
        // x265 numbers its parameter sets 0, as the copied stretches' usually are, so each part
        // carries its own in its key frames (repeat-headers) and redefines them at its join.
        // One closed run of frames from an IDR, no B-frames; no level: x265 then caps the rate
        // to the level's, far below 40 dB on a small picture, and writes the level it needs.
        cmd.insert(cmd.end(),
                   {"-c:v", "libx265", "-preset", "ultrafast", "-crf", "14", "-profile:v",
                    format.profile, "-pix_fmt", format.pixFmt, "-x265-params",
                    "repeat-headers=1:open-gop=0:bframes=0:log-level=error"});
        return;
    }
    // The bridge's parameter sets take number 1, so that they never replace the copied
    // stretch's (number 0 from most encoders) in a decoder that keeps both.
    AddH264(cmd, "ultrafast");
    cmd.insert(cmd.end(), {"-crf", "14", "-profile:v", format.profile, "-level:v", format.level,
                           "-pix_fmt", format.pixFmt, "-x264-params", "sps-id=1"});
}

}  // namespace

Command CmdCutCopy(const std::string& ffmpeg, const std::string& input, const CopyCut& cut,
                   const std::string& piece) {
    Command cmd = {ffmpeg, "-y"};
    SeekTo(cmd, cut.fromUs);
    cmd.insert(cmd.end(), {"-to", SecondsText(cut.videoToUs), "-i", input});
    SeekTo(cmd, cut.fromUs);
    cmd.insert(cmd.end(), {"-to", SecondsText(cut.audioToUs), "-i", input, "-map", "0:V:0?", "-map",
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

namespace {

// A re-encoded cut from `start` to `end` (or the file's end when it has none), cropped, its sound
// kept whole (PCM) until the join encodes it.
Command CropCut(const std::string& ffmpeg, const std::string& input, int start,
                std::optional<int> end, const std::string& crop, const std::string& piece) {
    Command cmd = {ffmpeg, "-y", "-ss", std::to_string(start)};
    if (end) cmd.insert(cmd.end(), {"-to", std::to_string(*end)});
    cmd.insert(cmd.end(), {"-i", input, "-vf", "crop=" + crop, "-sn"});
    AddH264(cmd, "veryfast");
    cmd.insert(cmd.end(), {"-c:a", "pcm_s16le", "-f", "mov", piece});
    return cmd;
}

}  // namespace

Command CmdCutCrop(const std::string& ffmpeg, const std::string& input, int start, int end,
                   const std::string& crop, const std::string& piece) {
    return CropCut(ffmpeg, input, start, end, crop, piece);
}

Command CmdTailCrop(const std::string& ffmpeg, const std::string& input, int start,
                    const std::string& crop, const std::string& piece) {
    return CropCut(ffmpeg, input, start, std::nullopt, crop, piece);
}

namespace {

// An input of `input`'s `span`, its times from 0 at the span's start.
void SpanInput(Command& cmd, const std::string& input, const TimeSpan& span) {
    SeekTo(cmd, span.fromUs);
    if (span.toUs >= 0) cmd.insert(cmd.end(), {"-to", SecondsText(span.toUs)});
    cmd.insert(cmd.end(), {"-i", input});
}

}  // namespace

Command CmdPart(const std::string& ffmpeg, const std::string& input, const BridgeFormat& format,
                const PartCut& part) {
    Command cmd = {ffmpeg, "-y"};
    SeekTo(cmd, part.keyUs);
    // A copy stops before the first packet decoded at or after its end.
    if (!part.bridge && part.endUs > 0)
        cmd.insert(cmd.end(), {"-to", SecondsText(part.keyUs + part.endUs)});
    cmd.insert(cmd.end(), {"-i", input});
    if (!part.sound.empty()) SpanInput(cmd, input, part.soundSpan);
    cmd.insert(cmd.end(), {"-map", "0:V:0"});
    for (int stream : part.sound) cmd.insert(cmd.end(), {"-map", "1:" + std::to_string(stream)});
    if (part.bridge) {
        std::string trim = "trim=start=" + SecondsText(part.skipUs);
        if (part.endUs > 0) trim += ":end=" + SecondsText(part.endUs);
        cmd.insert(cmd.end(), {"-filter:v", trim + ",setpts=PTS-STARTPTS"});
        BridgeEncoder(cmd, format);
        cmd.insert(cmd.end(), {"-fps_mode", "passthrough", "-enc_time_base:v", "-1"});
    } else {
        cmd.insert(cmd.end(), {"-c:v", "copy"});
        // The join keeps only the first part's parameter sets in the sample description, so
        // every part carries its own before its key frames.
        if (format.codec == "hevc") cmd.insert(cmd.end(), {"-bsf:v", "hevc_mp4toannexb"});
    }
    // Sound frames from before the span would play over the part before.
    if (!part.sound.empty()) cmd.insert(cmd.end(), {"-c:a", "copy", "-copypriorss:a", "0"});
    cmd.insert(cmd.end(), {"-video_track_timescale", std::to_string(format.timescale), part.path});
    return cmd;
}

Command CmdSubtitleCues(const std::string& ffmpeg, const std::string& input, int stream,
                        const std::string& srt) {
    return {ffmpeg, "-y",  "-i", input, "-map", "0:" + std::to_string(stream),
            "-c:s", "srt", "-f", "srt", srt};
}

namespace {

// The joins' inputs: `list`, then each subtitle file. With more than one, ffmpeg reads each on a
// thread of its own and queues its packets, 8 by default: a queue of 512 took a fifth off a join
// of an hour's ranges with a second list (docs/clip.md), and still bounds what waits in memory.
Command JoinInputs(const std::string& ffmpeg, const std::string& list,
                   const std::vector<SubtitleTrack>& subtitles) {
    const bool queues = !subtitles.empty();
    Command cmd = {ffmpeg, "-y"};
    if (queues) cmd.insert(cmd.end(), {"-thread_queue_size", "512"});
    cmd.insert(cmd.end(), {"-f", "concat", "-safe", "0", "-i", list});
    for (const SubtitleTrack& track : subtitles) {
        cmd.insert(cmd.end(), {"-thread_queue_size", "512", "-i", track.path});
    }
    return cmd;
}

// Every subtitle input mapped, in MP4's own format, each with its language.
void SubtitleOutputs(Command& cmd, const std::vector<SubtitleTrack>& subtitles) {
    for (size_t i = 0; i < subtitles.size(); ++i)
        cmd.insert(cmd.end(), {"-map", std::to_string(i + 1) + ":s"});
    if (subtitles.empty()) return;
    cmd.insert(cmd.end(), {"-c:s", "mov_text"});
    for (size_t i = 0; i < subtitles.size(); ++i) {
        if (subtitles[i].language.empty()) continue;
        cmd.insert(cmd.end(),
                   {"-metadata:s:s:" + std::to_string(i), "language=" + subtitles[i].language});
    }
}

}  // namespace

Command CmdJoinParts(const std::string& ffmpeg, const std::string& partList,
                     const std::vector<SubtitleTrack>& subtitles, int timescale,
                     const std::string& output) {
    Command cmd = JoinInputs(ffmpeg, partList, subtitles);
    cmd.insert(cmd.end(), {"-map", "0", "-c", "copy"});
    SubtitleOutputs(cmd, subtitles);
    cmd.insert(cmd.end(), {"-video_track_timescale", std::to_string(timescale)});
    AddMp4Output(cmd, output);
    return cmd;
}

Command CmdJoinCropped(const std::string& ffmpeg, const std::string& list,
                       const std::vector<SubtitleTrack>& subtitles, const std::string& output) {
    Command cmd = JoinInputs(ffmpeg, list, subtitles);
    cmd.insert(cmd.end(), {"-map", "0", "-c:v", "copy", "-c:a", "aac"});
    SubtitleOutputs(cmd, subtitles);
    AddMp4Output(cmd, output);
    return cmd;
}

Command CmdConcatCopy(const std::string& ffmpeg, const std::string& list,
                      const std::string& output) {
    Command cmd = {ffmpeg, "-y", "-f", "concat", "-safe", "0", "-i", list, "-c", "copy"};
    AddMp4Output(cmd, output);
    return cmd;
}

Command CmdConcatEncode(const std::string& ffmpeg, const std::string& list,
                        const std::vector<SubtitleTrack>& subtitles, const std::string& output) {
    Command cmd = JoinInputs(ffmpeg, list, subtitles);
    cmd.insert(cmd.end(), {"-map", "0:v?", "-map", "0:a?"});
    AddH264(cmd, "veryfast");
    cmd.insert(cmd.end(), {"-c:a", "aac"});
    SubtitleOutputs(cmd, subtitles);
    AddMp4Output(cmd, output);
    return cmd;
}

}  // namespace velmora
