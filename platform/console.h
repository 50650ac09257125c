#pragma once
// The terminal the program's output goes to.

namespace velmora::platform {

// Whether descriptor `fd` (2 for standard error) is a terminal.
bool IsTerminal(int fd);

}  // namespace velmora::platform
