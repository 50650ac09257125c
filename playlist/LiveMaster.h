#pragma once
// Recording a live stream whose media playlists are more than one (a master's variant and its
// separate audio): each is recorded into the mirror folder beside the others, at the same
// time, under one local master, so that ffmpeg reads the recording as it reads a mirrored
// master.

#include <string>
#include <vector>

#include "playlist/LiveRecording.h"
#include "playlist/Mirror.h"

namespace velmora::playlist {

// Records the live media playlists `media` (the variant first, then its audio) into `folder`;
// `master` is the local master's text, empty for the address's own media playlist alone. A
// playlist the recording does not follow (subtitles, keys other than AES-128, encrypted
// initialization sections, one live beside one finished) is NotMirrorable with `live` set:
// left to ffmpeg on the address. The outcome is the variant's, with the gaps of each of the
// others after its own, each line beginning with its label ("Audio: Segment 57 ..."); a
// playlist beside it that recorded nothing makes it Failed, naming which.
MirrorResult RecordLiveMedia(const MirrorRequest& request, std::vector<LiveMedia> media,
                             const std::string& master, const std::string& folder);

}  // namespace velmora::playlist
