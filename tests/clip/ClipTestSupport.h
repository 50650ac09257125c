#pragma once
// Pieces shared by the clip editor's tests: longer generated media, a private temporary folder
// and what ffprobe says about a video stream.

#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace velmora::test {

// 12 seconds made by MakeTestVideo, once per test binary.
const fs::path& LongMedia();

// $TEMP pointed at a fresh folder for the scope, so that each test has its own working folder.
// TempFolder follows $TEMP too: media meant to outlive the scope must be made before it.
class ScopedTemp {
public:
    explicit ScopedTemp(const std::string& name = "tmp");
    std::string WorkDir() const { return (folder_.Path() / name_).string() + "/Morvex_clip/"; }
    fs::path Path() const { return folder_.Path() / name_; }

private:
    TempFolder folder_{"temp"};
    std::string name_;
    ScopedEnv temp_;
};

// The first video stream of a file, as ffprobe reads it; zeros when there is none.
struct VideoInfo {
    int width = 0;
    int height = 0;
    double seconds = 0;  // from the packets read
    int packets = 0;
};
VideoInfo ProbeVideo(const fs::path& file);

}  // namespace velmora::test
