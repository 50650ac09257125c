#pragma once
// Starting and waiting for children with posix_spawn: the pieces that the runner, the detached
// start and the elevated start share. Internal to the platform library.

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace velmora::platform::spawn {

// What the child's descriptors and working folder become.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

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
    const posix_spawn_file_actions_t* Get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// The child's signals and session.
class Attributes {
public:
    Attributes() { posix_spawnattr_init(&attr_); }
    ~Attributes() { posix_spawnattr_destroy(&attr_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    // SIGPIPE back to its default and no signal blocked, whatever the parent has set.
    void DefaultSignals();
    // A session of its own, away from the parent's terminal and process group.
    void NewSession();
    const posix_spawnattr_t* Get() const { return &attr_; }

private:
    void AddFlags(short flags);
    posix_spawnattr_t attr_;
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

// Starts args[0] with its arguments. A program name without "/" is looked up in the folders of
// $PATH (FindOnPath) before the child starts; a path is used as it is. Returns 0, or the errno
// of the failed start.
int Spawn(pid_t* pid, const std::vector<std::string>& args, const FileActions& files,
          const Attributes& attr);

// The exit code of a wait status: the child's own, or 128 + N when signal N ended it.
int ExitCodeOf(int status);

// Waits up to timeoutMs (below 0: without limit) for the child to end; true when it did, with
// its wait status in `status`.
bool WaitForExit(pid_t pid, int timeoutMs, int* status);

// Collects the exit status of a child that nobody waits for, so that it leaves no zombie.
void ReapLater(pid_t pid);

}  // namespace velmora::platform::spawn
