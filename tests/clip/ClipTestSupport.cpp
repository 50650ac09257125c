#include "ClipTestSupport.h"

#include <sstream>
#include <stdexcept>

#include "process.h"

namespace velmora::test {

const fs::path& LongMedia() {
    static TempFolder folder("longmedia");
    static const fs::path file = [] {
        fs::path mp4 = folder.Path() / "long.mp4";
        int code = platform::RunChild({{RealFFmpeg(),  "-y",
                                        "-f",          "lavfi",
                                        "-i",          "testsrc=size=160x120:rate=25",
                                        "-f",          "lavfi",
                                        "-i",          "sine=frequency=440:sample_rate=44100",
                                        "-t",          "12",
                                        "-c:v",        "libx264",
                                        "-preset",     "veryfast",
                                        "-g",          "25",
                                        "-keyint_min", "25",
                                        "-bf",         "2",
                                        "-pix_fmt",    "yuv420p",
                                        "-c:a",        "aac",
                                        "-b:a",        "64k",
                                        mp4.string()},
                                       {},
                                       {},
                                       120000});
        if (code != 0) throw std::runtime_error("cannot make the 12-second media");
        return mp4;
    }();
    return file;
}

RealFFmpegOnPath::RealFFmpegOnPath()
    : path_("PATH", bin_.Path().string()), homeEnv_("HOME", home_.Path().string()) {
    fs::create_symlink(RealFFmpeg(), bin_.Path() / "ffmpeg");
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
