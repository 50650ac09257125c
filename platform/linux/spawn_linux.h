#pragma once
// Starting and waiting for children: the pieces that the runner, the detached start and the
// elevated start share. One description of what the child's descriptors, folder and signals
// become, and two ways to start it: posix_spawn for children that outlive the program, and
// fork/exec for children that must end with it. Internal to the platform library.

#include <sys/types.h>

#include <string>
#include <vector>

namespace velmora::platform::spawn {

// What the child's descriptors and working folder become, as steps taken in order.
class FileActions {
public:
    // Standard input from /dev/null.
    void InputFromNull();
    // Standard input from the descriptor `fd` of the parent.
    void InputFrom(int fd);
    // Standard output into `file`, created or truncated (/dev/null when empty); standard error
    // into `errorFile` the same way, or where standard output goes when it is empty.
    void OutputTo(const std::string& file, const std::string& errorFile = {});
    // Standard error onto the descriptor `fd` of the parent (the write end of a pipe).
    void ErrorTo(int fd);
    // Standard output onto the descriptor `fd` of the parent.
    void OutputOnto(int fd);
    // No descriptor beyond the three standard ones is inherited.
    void CloseOthers();
    void ChangeDir(const std::string& dir);

    struct Step {
        enum Kind { kOpen, kDup, kChangeDir, kCloseOthers } kind;
        int fd = -1;       // the child's descriptor that the step sets
        int from = -1;     // kDup: the descriptor copied onto fd
        std::string path;  // kOpen: the file; kChangeDir: the folder
        int flags = 0;     // kOpen: the open flags
    };
    const std::vector<Step>& Steps() const { return steps_; }

private:
    void Open(int fd, const std::string& path, int flags);
    void Dup(int fd, int from);
    std::vector<Step> steps_;
};

// The child's signals and session.
struct Attributes {
    bool defaultSignals = false;  // SIGPIPE back to its default and no signal blocked
    bool newSession = false;      // a session of its own, away from the parent's terminal
};

// An owned file descriptor, closed with the object.
struct Fd {
    int fd = -1;
    explicit Fd(int value = -1) : fd(value) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void Close();
};

// Both starts take args[0] as the program: a name without "/" is looked up in the folders of
// $PATH (FindOnPath) before the child starts, a path is used as it is. Both return 0, or the
// errno of the failed start, a failed file action included.

// Starts a child with posix_spawn; it lives on when the program ends.
int Spawn(pid_t* pid, const std::vector<std::string>& args, const FileActions& files,
          const Attributes& attr);

// Starts a child with fork and exec that gets SIGKILL when the thread calling this ends, the
// whole program included, however it ends. Between fork and exec the child makes only
// async-signal-safe calls, so that other threads of the program cannot leave it stuck.
int SpawnTied(pid_t* pid, const std::vector<std::string>& args, const FileActions& files,
              const Attributes& attr);

// The exit code of a wait status: the child's own, or 128 + N when signal N ended it.
int ExitCodeOf(int status);

// Waits up to timeoutMs (below 0: without limit) for the child to end; true when it did, with
// its wait status in `status`.
bool WaitForExit(pid_t pid, int timeoutMs, int* status);

// Collects the exit status of a child that nobody waits for, so that it leaves no zombie.
void ReapLater(pid_t pid);

}  // namespace velmora::platform::spawn
