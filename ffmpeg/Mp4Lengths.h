#pragma once
// The lengths of an MP4's picture and sound, read from its movie header in the file itself:
// the check of a conversion's length needs no further run of a program.

#include <string>

namespace velmora {

// In seconds; below 0 for a kind that is not there or has no length.
struct StreamLengths {
    double video = -1;
    double audio = -1;
};

// The first video and the first sound track of the MP4 at `path` (each track's media header,
// 'mdhd', under the 'moov' box); both below 0 when the file is no MP4 that can be read so.
StreamLengths ReadMp4Lengths(const std::string& path);

}  // namespace velmora
