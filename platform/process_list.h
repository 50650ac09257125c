#pragma once
// Finding running programs by their executable's file name, and ending them.

#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

// Ids of the running processes that belong to this user and whose executable's file name
// (without folder) is `exeName`; std::nullopt when the process list cannot be read.
std::optional<std::vector<int>> FindUserProcessesByExeName(const std::string& exeName);

// Ends each process at once, without asking it and without waiting for it.
void KillProcesses(const std::vector<int>& pids);

}  // namespace velmora::platform
