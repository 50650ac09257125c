// The clip editor's command lines: every file name is exactly one argument, unchanged.

#include <gtest/gtest.h>

#include "clip/logic/ClipCommands.h"

namespace velmora {
namespace {

// One case: actual is what the command builder returns while the table is initialised, expected is
// the argument list written out by hand, and name tells the rows apart when one fails.
struct CommandRow {
    const char* name;
    Command actual;
    Command expected;
};

// Names with blanks, quotes and shell syntax: each must stay one argument, unchanged.
const std::string kIn = "/v/my \"clip\" $(rm -rf x).ts";
// Single quotes here complement the double quotes and the $(...) of kIn; the two join commands
// take this name as their last argument.
const std::string kOut = "/o/out 'x'.mp4";

TEST(ClipCommands, EachTemplateIsOneArgumentPerPlaceholder) {
    const std::string ff = "/bin/ffmpeg";
    // Copy builders take microseconds and print seconds without trailing zeros: 8920000 becomes
    // "8.92" and 2923222 becomes "2.923222". Crop builders take whole seconds. A start of 0 in a
    // copy gives no "-ss" at all. CutCopy opens the input twice because picture and sound may end
    // at different times: in the first such row the picture stops at 8.92 and the sound at 9,
    // hence the maps 0:V:0? and 1:a:0?. The "?" lets ffmpeg go on when that stream is absent.
    const CommandRow rows[] = {
        {"Probe", CmdProbe(ff, kIn), {ff, "-i", kIn}},
        {"VideoPackets",
         CmdVideoPackets("/bin/ffprobe", kIn),
         {"/bin/ffprobe", "-v", "quiet", "-select_streams", "V:0", "-show_entries",
          "format=start_time:packet=pts_time,dts_time,flags", "-of", "compact", kIn}},
        {"GrabFrame",
         CmdGrabFrame(ff, kIn, 7, "/w/frame_7.jpg"),
         {ff, "-y", "-ss", "7", "-i", kIn, "-frames:v", "1", "-vf", "scale=480:-1",
          "/w/frame_7.jpg"}},
        {"CutCopy",
         CmdCutCopy(ff, kIn, {3000000, 8920000, 9000000}, "/w/seg_3_9.mp4"),
         {ff,
          "-y",
          "-ss",
          "3",
          "-to",
          "8.92",
          "-i",
          kIn,
          "-ss",
          "3",
          "-to",
          "9",
          "-i",
          kIn,
          "-map",
          "0:V:0?",
          "-map",
          "1:a:0?",
          "-c",
          "copy",
          "-copypriorss:a",
          "0",
          "/w/seg_3_9.mp4"}},
        {"CutCopy from the start, fractions",
         CmdCutCopy(ff, kIn, {0, 2923222, 3023222}, "/w/seg_0_3.mp4"),
         {ff, "-y", "-to", "2.923222", "-i", kIn, "-to", "3.023222", "-i", kIn, "-map", "0:V:0?",
          "-map", "1:a:0?", "-c", "copy", "-copypriorss:a", "0", "/w/seg_0_3.mp4"}},
        {"CutCrop",
         CmdCutCrop(ff, kIn, 3, 9, "iw/2:ih:0:0", "/w/p.mp4"),
         {ff,     "-y",        "-ss",     "3",       "-to",
          "9",    "-i",        kIn,       "-vf",     "crop=iw/2:ih:0:0",
          "-sn",  "-c:v",      "libx264", "-preset", "veryfast",
          "-c:a", "pcm_s16le", "-f",      "mov",     "/w/p.mp4"}},
        {"TailCopy",
         CmdTailCopy(ff, kIn, 10010000, "/w/seg_12_end.mp4"),
         {ff, "-y", "-ss", "10.01", "-i", kIn, "-map", "0:V:0?", "-map", "0:a:0?", "-c", "copy",
          "-copypriorss:a", "0", "/w/seg_12_end.mp4"}},
        {"TailCopy from the start",
         CmdTailCopy(ff, kIn, 0, "/w/seg_0_end.mp4"),
         {ff, "-y", "-i", kIn, "-map", "0:V:0?", "-map", "0:a:0?", "-c", "copy", "-copypriorss:a",
          "0", "/w/seg_0_end.mp4"}},
        {"TailCrop",
         CmdTailCrop(ff, kIn, 12, "100:100", "/w/t.mp4"),
         {ff, "-y", "-ss", "12", "-i", kIn, "-vf", "crop=100:100", "-sn", "-c:v", "libx264",
          "-preset", "veryfast", "-c:a", "pcm_s16le", "-f", "mov", "/w/t.mp4"}},
        {"ConcatCopy",
         CmdConcatCopy(ff, "/w/list.txt", kOut),
         {ff, "-y", "-f", "concat", "-safe", "0", "-i", "/w/list.txt", "-c", "copy", "-movflags",
          "+faststart", kOut}},
        {"ConcatEncode",
         CmdConcatEncode(ff, "/w/list.txt", {}, kOut),
         {ff,     "-y",   "-f",        "concat",     "-safe", "0",       "-i",      "/w/list.txt",
          "-map", "0:v?", "-map",      "0:a?",       "-c:v",  "libx264", "-preset", "veryfast",
          "-c:a", "aac",  "-movflags", "+faststart", kOut}},
    };
    // The comparison covers order as well as content, since ffmpeg applies an option to the next
    // file named: "-ss" moved behind "-i" would act on the output instead of the input. EXPECT_EQ
    // rather than ASSERT_EQ lets the remaining rows be checked after a mismatch.
    for (const auto& row : rows) EXPECT_EQ(row.actual, row.expected) << row.name;
}

}  // namespace
}  // namespace velmora
