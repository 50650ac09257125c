#pragma once
// MPEG-DASH media made once per test program with ffmpeg's DASH muxer, all under one folder for
// the test server to serve.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/playlist/PlaylistMedia.h"

namespace velmora::test {

// Under `root`, from 6 seconds of a test picture at 160x120 and 320x240 (a key frame every
// second), an English 440 Hz tone and a German 880 Hz one, in 2-second segments:
//   timeline/m.mpd  SegmentTemplate over a SegmentTimeline, $Number$ names: the two video
//                   representations in one adaptation set, each audio in one of its own
//   subs.mpd        timeline/'s manifest with a WebVTT text set (English, timeline/en.vtt, `cues`)
//   number/m.mpd    SegmentTemplate with a duration and $Number$
//   time/m.mpd      SegmentTemplate over a SegmentTimeline, $Time$ names; video alone
//   list/m.mpd      SegmentList: media ranges of one file a representation
//   base/m.mpd      SegmentBase with an index range: a file with one segment index for the
//                   320x240 video and one for the English audio
//   periods.mpd     two Periods over number/'s segments, 12 seconds
struct DashMedia {
    fs::path root;
    double seconds = 6;
    std::vector<Cue> cues;
};
const DashMedia& SampleDash();

}  // namespace velmora::test
