#pragma once
// Finding the running processes of one program file, and ending them.

#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

// The id of this process.
int OwnProcessId();

// Whether a process with the id `pid` exists, of whichever user.
bool ProcessExists(int pid);

// Ids of the running processes that belong to this user and run the file `exePath` itself:
// their executable is that file (the same device and inode) or, for a process whose file has
// since been removed or replaced, was that path. Another copy of the program, in another folder
// or under another name, is not among them. std::nullopt when the process list cannot be read.
std::optional<std::vector<int>> FindUserProcessesRunning(const std::string& exePath);

// Ends each process at once, without asking it and without waiting for it, when it still is one
// that FindUserProcessesRunning(exePath) would name: the identity is read again right before
// the signal, so that an id that has passed to another process is never hit.
void KillProcessesRunning(const std::vector<int>& pids, const std::string& exePath);

}  // namespace velmora::platform
