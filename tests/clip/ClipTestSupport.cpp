#include "ClipTestSupport.h"

#include <sstream>
#include <stdexcept>

#include "process.h"

namespace velmora::test {

const fs::path& LongMedia() {
    static TempFolder folder("longmedia");
    static const fs::path file = [] {
        fs::path mp4 = folder.Path() / "long.mp4";
        MakeTestVideo(mp4, 12);
        return mp4;
    }();
    return file;
}

ScopedTemp::ScopedTemp(const std::string& name)
    : name_(name), temp_("TEMP", (folder_.Path() / name).string()) {
    fs::create_directories(folder_.Path() / name);
}

VideoInfo ProbeVideo(const fs::path& file) {
    std::string ffprobe = fs::path(RealFFmpeg()).parent_path() / "ffprobe";
    TempFolder out("vprobe");
    int code =
        platform::RunChild({{ffprobe, "-v", "error", "-select_streams", "v:0", "-count_packets",
                             "-show_entries", "stream=width,height,nb_read_packets", "-of",
                             "default=noprint_wrappers=1", file.string()},
                            {},
                            out / "info.txt",
                            60000});
    VideoInfo info;
    if (code != 0) return info;
    std::istringstream lines(ReadFile(out / "info.txt"));
    std::string line;
    while (std::getline(lines, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (value.empty() || value == "N/A") continue;
        if (key == "width") info.width = std::stoi(value);
        if (key == "height") info.height = std::stoi(value);
        if (key == "nb_read_packets") info.packets = std::stoi(value);
    }
    info.seconds = info.packets / 25.0;
    return info;
}

}  // namespace velmora::test
