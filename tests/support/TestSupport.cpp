#include "tests/support/TestSupport.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ffmpeg/FFmpegProgress.h"
#include "platform/files.h"
#include "platform/process.h"

namespace velmora::test {
namespace {

// The $PATH the test program started with, taken before any test changes it.
const std::string kStartPath = [] {
    const char* path = std::getenv("PATH");
    return std::string(path ? path : "/usr/bin:/bin");
}();

// Uses the saved PATH, so it finds the real program even while FakeFFmpeg or NoFFmpeg has replaced
// the current one.
std::string FindOnStartPath(const std::string& name) {
    std::string found = platform::FindOnPath(name, kStartPath);
    if (found.empty()) throw std::runtime_error(name + " is not installed");
    return found;
}

// The message names the program and its last argument, which for the ffmpeg calls here is the
// output file.
void RunOrThrow(const std::vector<std::string>& args) {
    if (platform::RunChild({args, {}, {}, 60000}) != 0)
        throw std::runtime_error("command failed: " + args[0] + " " + args.back());
}

}  // namespace

TempFolder::TempFolder(const std::string& tag) {
    static std::mt19937_64 random{std::random_device{}()};
    fs::path base = fs::temp_directory_path();
    // create_directory returns false when the folder already exists, so the loop draws names until
    // one is new. Other failures, such as a missing base folder, throw and end it.
    do {
        path_ = base / ("velmora-" + tag + "-" + std::to_string(random() % 1000000000));
    } while (!fs::create_directory(path_));
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // A test may have taken away its own rights to the folder, and without them the removal would
    // fail. Only the top folder is repaired. Errors go to `ec` because a destructor must not
    // throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied before the change, since setenv may invalidate the pointer getenv returned. An unset
    // variable leaves `old_` empty, and the destructor then unsets it again instead of leaving an
    // empty value.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

// A file that cannot be opened reads as an empty string, with no exception. StatOf relies on this
// for processes that are gone.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

unsigned ModeOf(const fs::path& path) {
    // For a symbolic link this is the mode of the link itself, not of its target.
    return static_cast<unsigned>(fs::symlink_status(path).permissions() & fs::perms::mask);
}

std::string NestedArrays(std::size_t depth, const std::string& inside) {
    return std::string(depth, '[') + inside + std::string(depth, ']');
}

// The condition is checked before the deadline, so one that already holds succeeds even with `ms`
// at 0. `idle` runs on the calling thread between the checks, which are at least 10 ms apart.
bool WaitFor(const std::function<bool()>& done, int ms, const std::function<void()>& idle) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (idle) idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

namespace {

// A process's program name, state and parent, from /proc/PID/stat ("PID (NAME) S PPID ...");
// nullopt when there is no such process.
struct ProcessStat {
    std::string name;
    char state = '?';
    int parent = 0;
    // A zombie (Z) has finished but keeps its /proc entry until its parent waits for it, so the
    // entry alone does not mean it is running.
    bool Ended() const { return state == 'Z' || state == 'X'; }
};
std::optional<ProcessStat> StatOf(const std::string& pid) {
    std::string line = ReadFile("/proc/" + pid + "/stat");
    // The name may hold blanks and parentheses; it ends at the last ')'.
    std::size_t open = line.find('('), close = line.rfind(')');
    // No parentheses means the file could not be read, usually because the process is gone. For
    // "12 (a) b) S 1" the name is "a) b", the state S and the parent 1.
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    ProcessStat stat;
    stat.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    rest >> stat.state >> stat.parent;
    return stat;
}

}  // namespace

bool ProcessEnded(int pid) {
    auto stat = StatOf(std::to_string(pid));
    return !stat || stat->Ended();
}

// Finds direct children only. The kernel keeps at most 15 characters of a program's name here, so
// a longer `name` does not match.
std::vector<int> ChildrenNamed(int parent, const std::string& name) {
    std::vector<int> children;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may vanish between the listing and this read; it then gives nullopt and is
        // passed over.
        auto stat = StatOf(pid);
        if (stat && stat->parent == parent && stat->name == name && !stat->Ended())
            children.push_back(std::stoi(pid));
    }
    return children;
}

void AdoptOrphans() {
    // Descendants whose own parent dies are now handed to this process instead of init, so
    // ChildrenNamed can find them under the test's pid.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throw std::runtime_error("cannot adopt orphans");
}

MsgButton RecordingDialogs::ShowMessage(const MessageRequest& box) {
    boxes.push_back(box);
    // Runs after the box is recorded and before an answer is taken, so the hook can inspect the
    // box or still queue the answer.
    if (whileShown) whileShown();
    if (!answers.empty()) {
        MsgButton answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // With no answer queued, the first button of this list that the box offers is pressed: a box
    // with Yes and No gets Yes.
    for (MsgButton button : {kOk, kYes, kRetry, kNo, kCancel}) {
        if (box.buttons & button) return button;
    }
    return kNone;
}

std::optional<std::string> RecordingDialogs::PickFolder(const std::string& title) {
    pickerTitles.push_back(title);
    if (whileShown) whileShown();
    // An empty queue stands for a picker closed without a choice.
    if (folders.empty()) return std::nullopt;
    auto answer = folders.front();
    folders.pop_front();
    return answer;
}

std::optional<std::string> RecordingDialogs::PickOpenFile(const FileRequest& request) {
    fileRequests.push_back(request);
    if (files.empty()) return std::nullopt;
    auto answer = files.front();
    files.pop_front();
    return answer;
}

// PATH is replaced, not extended, so a lookup by name finds this ffmpeg and no installed one. The
// folders must exist before the variables that point at them.
FakeFFmpeg::FakeFFmpeg()
    : dir_("fakebin"),
      home_("home"),
      path_("PATH", dir_.Path().string()),
      homeEnv_("HOME", home_.Path().string()) {
    fs::copy_file(fs::path(VELMORA_TEST_SUPPORT_DIR) / "fake_ffmpeg.sh", dir_.Path() / "ffmpeg");
    fs::permissions(dir_.Path() / "ffmpeg", fs::perms::owner_all);
}

// Writes one code per line: {1, 0} becomes "1" and then "0".
void FakeFFmpeg::SetCodes(const std::vector<int>& codes) {
    std::string text;
    for (int code : codes) text += std::to_string(code) + "\n";
    WriteFile(dir_.Path() / "codes", text);
}

void FakeFFmpeg::SetErrorOutput(const std::string& text) {
    WriteFile(dir_.Path() / "stderr", text);
}

void FakeFFmpeg::SetSlow(int steps, const std::string& mode, int fromRun) {
    WriteFile(dir_.Path() / "slow",
              std::to_string(steps) + " " + mode + " " + std::to_string(fromRun) + "\n");
}

bool FakeFFmpeg::Running() const {
    for (const auto& entry : fs::directory_iterator(dir_.Path())) {
        if (entry.path().filename().string().rfind("pid.", 0) != 0) continue;
        std::string pid = ReadFile(entry.path());
        // Signal 0 delivers nothing and only tests that the process exists. A pid file that is
        // still empty is skipped, as std::stoi would throw on it.
        if (!pid.empty() && kill(std::stoi(pid), 0) == 0) return true;
    }
    return false;
}

// A run in the log is a first line whose text after four characters is kept, then one argument per
// line, then "--end-- " and the run's number. A run whose end line is not yet written is left out.
std::vector<FakeRun> FakeFFmpeg::Runs() const {
    std::vector<FakeRun> runs;
    std::istringstream log(ReadFile(dir_.Path() / "calls.log"));
    std::string line;
    FakeRun run;
    bool started = false;
    while (std::getline(log, line)) {
        if (!started) {
            run = FakeRun{line.substr(4), {}};
            started = true;
        } else if (line.rfind("--end-- ", 0) == 0) {
            run.number = std::stoi(line.substr(8));
            // Asks WithProgress for the options it adds to a bare command. If a run starts with
            // exactly these, they are removed and `progress` is set, so tests compare only the
            // remaining arguments.
            Command options = WithProgress({"ffmpeg"});
            options.erase(options.begin());
            run.progress = run.args.size() >= options.size() &&
                           std::equal(options.begin(), options.end(), run.args.begin());
            if (run.progress) run.args.erase(run.args.begin(), run.args.begin() + options.size());
            runs.push_back(run);
            started = false;
        } else {
            run.args.push_back(line);
        }
    }
    return runs;
}

NoFFmpeg::NoFFmpeg()
    : dir_("emptybin"), path_("PATH", dir_.Path().string()), home_("HOME", dir_.Path().string()) {}

// Looked up once and kept; a failed lookup throws and is tried again at the next call.
std::string RealFFmpeg() {
    static const std::string path = FindOnStartPath("ffmpeg");
    return path;
}

RealFFmpegOnPath::RealFFmpegOnPath()
    : path_("PATH", bin_.Path().string()), homeEnv_("HOME", home_.Path().string()) {
    // The folder holds only these two links, so the code under test finds the real tools by name
    // but nothing else.
    fs::create_symlink(RealFFmpeg(), bin_.Path() / "ffmpeg");
    fs::create_symlink(FindOnStartPath("ffprobe"), bin_.Path() / "ffprobe");
}

// clang-format off
void MakeTestVideo(const fs::path& mp4, int seconds) {
    // At 25 frames a second, "-g 25" gives a keyframe at least every second, which lets the
    // segments be cut by stream copy. Four seconds make 100 frames.
    RunOrThrow({RealFFmpeg(), "-y",
                "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25",
                "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                "-t", std::to_string(seconds),
                "-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-keyint_min", "25",
                "-bf", "2", "-pix_fmt", "yuv420p",
                "-c:a", "aac", "-b:a", "64k",
                mp4.string()});
}
// clang-format on

const Media& SampleMedia() {
    // Declared before `media`, which stores paths into it. Both live until the program exits, so
    // the files are made once and shared; tests should not change them.
    static TempFolder folder("media");
    static const Media media = [] {
        Media m;
        m.folder = folder.Path();
        m.mp4 = m.folder / "sample.mp4";
        m.ts = m.folder / "sample.ts";
        m.playlist = m.folder / "hls" / "playlist.m3u8";
        m.seconds = 4;
        fs::create_directory(m.folder / "hls");
        const std::string ff = RealFFmpeg();
        MakeTestVideo(m.mp4, 4);
        RunOrThrow({ff, "-y", "-i", m.mp4.string(), "-c", "copy", "-f", "mpegts", m.ts.string()});
        RunOrThrow({ff, "-y", "-i", m.mp4.string(), "-c", "copy", "-f", "hls", "-hls_time", "1",
                    "-hls_list_size", "0", "-hls_segment_filename",
                    (m.folder / "hls" / "seg%03d.ts").string(), m.playlist.string()});
        return m;
    }();
    return media;
}

// Gives -1 both when ffprobe fails and when it prints something that is not a number, such as
// "N/A" for an unknown duration.
double MediaDuration(const fs::path& file) {
    static const std::string ffprobe = FindOnStartPath("ffprobe");
    TempFolder out("probe");
    int code = platform::RunChild({{ffprobe, "-v", "error", "-show_entries", "format=duration",
                                    "-of", "default=noprint_wrappers=1:nokey=1", file.string()},
                                   {},
                                   out / "duration.txt",
                                   60000});
    if (code != 0) return -1;
    try {
        return std::stod(ReadFile(out / "duration.txt"));
    } catch (const std::exception&) {
        return -1;
    }
}

int StartServerScript(const std::string& script, const std::vector<std::string>& args) {
    // The interpreter has a fixed path, so servers start even while a fixture has replaced PATH.
    std::vector<std::string> all = {"/usr/bin/python3",
                                    std::string(VELMORA_TEST_SUPPORT_DIR) + "/" + script};
    all.insert(all.end(), args.begin(), args.end());
    // The child holds none of the test's descriptors: one it held open, such as a pipe, would
    // never end for the test.
    int pid = platform::StartChild({all, {}, {}, -1});
    if (pid < 0) throw std::runtime_error("cannot start " + script);
    return pid;
}

HttpServer::HttpServer(const fs::path& root) : state_("http") {
    std::string portFile = state_ / "port";
    pid_ = StartServerScript("serve.py", {root.string(), portFile});
    // Up to 500 waits of 20 ms, about 10 seconds. If the file never appears, it reads as empty and
    // std::stoi throws.
    for (int i = 0; i < 500 && !fs::exists(portFile); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    port_ = std::stoi(ReadFile(portFile));
}

HttpServer::~HttpServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waits for the server to end, so no zombie remains and the state folder is removed only
        // afterwards.
        waitpid(pid_, nullptr, 0);
    }
}

std::string HttpServer::Url(const std::string& path) const {
    // `path` must begin with a slash, as none is added after the port.
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace velmora::test
