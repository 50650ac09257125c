#pragma once
// Shared pieces of the tests: temporary folders, environment changes, a recording stand-in for
// the dialogs, a fake ffmpeg, generated media and a local HTTP server.

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace velmora::test {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end of the scope.
class TempFolder {
public:
    explicit TempFolder(const std::string& tag = "t");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// Sets (or, with nullopt, removes) an environment variable until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

std::string ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const std::string& content);
// The names in `folder`, hidden ones included, sorted.
std::vector<std::string> Listing(const fs::path& folder);

// The permission bits of `path` (set-user-id, set-group-id and sticky included), links not
// followed.
unsigned ModeOf(const fs::path& path);

// `inside` within `depth` arrays: "[[" + inside + "]]" for a depth of 2.
std::string NestedArrays(std::size_t depth, const std::string& inside = "");

// Looks every 10 ms, running `idle` between looks, until `done` holds or `ms` have passed; true
// when it holds.
bool WaitFor(const std::function<bool()>& done, int ms, const std::function<void()>& idle = {});

// Whether process `pid` no longer runs: it is gone, or only its exit status is left (a zombie,
// which whoever inherited it may not have collected yet).
bool ProcessEnded(int pid);

// Ids of the running children of process `parent` whose program file is called `name`.
std::vector<int> ChildrenNamed(int parent, const std::string& name);

// Makes this process the one that its orphaned descendants pass to (a child subreaper), so that
// a test can wait for a grandchild whose parent it killed and learn how it ended.
void AdoptOrphans();

// Answers message boxes and pickers from queues and records every box shown.
class RecordingDialogs : public Dialogs {
public:
    MsgButton ShowMessage(const MessageRequest& box) override;
    std::optional<std::string> PickFolder(const std::string& title) override;
    std::optional<std::string> PickOpenFile(const FileRequest& request) override;

    std::vector<MessageRequest> boxes;
    std::vector<std::string> pickerTitles;
    std::vector<FileRequest> fileRequests;
    // Answers in order; when empty a box is answered with its first button in the order
    // OK, Yes, Retry, No, Cancel, and a picker is cancelled.
    std::deque<MsgButton> answers;
    std::deque<std::optional<std::string>> folders;
    std::deque<std::optional<std::string>> files;
    // Runs while a box or picker stands open, before it is answered: a window test spins a
    // nested event loop here for as long as a user would keep it open.
    std::function<void()> whileShown;
};

// One run of the fake ffmpeg.
struct FakeRun {
    std::string cwd;
    std::vector<std::string> args;  // without the program name and the progress options
    bool progress = false;          // the run began with the options of WithProgress
    int number = 0;                 // N for the fake's N-th run, which takes line N of its codes
};

// A fake ffmpeg, alone in a folder that becomes $PATH for the scope; $HOME moves to an empty
// folder so that no other candidate is found.
class FakeFFmpeg {
public:
    FakeFFmpeg();
    // Exit codes of the runs in order; the last one repeats.
    void SetCodes(const std::vector<int>& codes);
    // What every run writes to its standard error.
    void SetErrorOutput(const std::string& text);
    // The runs from the `fromRun`-th (counted from the fake's first) take `steps` tenths of a
    // second and write progress lines (see fake_ffmpeg.sh); `mode` "quits" ends on "q", "deaf"
    // ignores "q", "stubborn" ignores "q" and SIGTERM.
    void SetSlow(int steps, const std::string& mode = "quits", int fromRun = 1);
    std::vector<FakeRun> Runs() const;
    // Whether a run started is still a process (not yet waited for, at least).
    bool Running() const;

private:
    TempFolder dir_;
    TempFolder home_;
    ScopedEnv path_;
    ScopedEnv homeEnv_;
};

// No ffmpeg anywhere for the scope.
class NoFFmpeg {
public:
    NoFFmpeg();

private:
    TempFolder dir_;
    ScopedEnv path_;
    ScopedEnv home_;
};

// The real ffmpeg, found on the $PATH the tests started with.
std::string RealFFmpeg();

// The real ffmpeg and ffprobe, alone on $PATH, with $HOME empty, for the scope.
class RealFFmpegOnPath {
public:
    RealFFmpegOnPath();

private:
    TempFolder bin_{"realbin"};
    TempFolder home_{"home"};
    ScopedEnv path_;
    ScopedEnv homeEnv_;
};

// Makes an MP4 of `seconds` seconds with the real ffmpeg: 160x120 video at 25 frames per second
// with B-frames and a key frame every second, and AAC audio.
void MakeTestVideo(const fs::path& mp4, int seconds);

// Small media made once per test run with MakeTestVideo: 4 seconds.
struct Media {
    fs::path folder;
    fs::path mp4;       // sample.mp4
    fs::path ts;        // sample.ts
    fs::path playlist;  // hls/playlist.m3u8 with one-second TS segments
    double seconds = 0;
};
const Media& SampleMedia();

// Duration in seconds of a media file (ffprobe); below 0 when it cannot be read.
double MediaDuration(const fs::path& file);

// Starts one of the test server scripts of this folder with Debian's python3 (never one found
// on the $PATH a test has set), holding none of the test's descriptors; returns its process id.
int StartServerScript(const std::string& script, const std::vector<std::string>& args);

// Serves a folder over HTTP on 127.0.0.1 until destroyed.
class HttpServer {
public:
    explicit HttpServer(const fs::path& root);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    std::string Url(const std::string& path) const;

private:
    int pid_ = -1;
    int port_ = 0;
    TempFolder state_;
};

}  // namespace velmora::test
