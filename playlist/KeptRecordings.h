#pragma once
// Recordings kept in the mirror folders of an output folder by a process that ended before it
// saved them (killed, or a crash): each recording names its address in a file of its folder,
// which the recording process holds locked while it records.

#include <string>
#include <vector>

#include "platform/lock.h"

namespace velmora::playlist {

// The file of a mirror folder that names the address being recorded into it, and that the
// recording holds locked.
inline constexpr const char* kRecordingFile = "recording";

// Takes the lock of the recording of `url` into `folder` and writes the address into it; an
// empty lock when another recording holds it.
platform::FileLock LockRecording(const std::string& folder, const std::string& url);

struct KeptRecording {
    std::string address;
    std::string folder;    // the mirror folder
    std::string playlist;  // its local playlist, the one ffmpeg reads
    int segments = 0;      // named by it (by the variant's under a master), on disk
    double seconds = 0;
};

// The recordings kept in the mirror folders of `outputDir`: a folder named for the address its
// recording file names, which no process holds locked, whose local playlist names at least one
// segment on disk. Reads the disk: run it off the UI thread.
std::vector<KeptRecording> FindKeptRecordings(const std::string& outputDir);

}  // namespace velmora::playlist
