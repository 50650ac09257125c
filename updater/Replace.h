#pragma once
// Replace mode: swapping in a new executable once the running program has ended.

#include <string>

#include "core/Result.h"

namespace velmora::updater {

// True as soon as no process of this user runs the file exePath itself (another copy of the
// program does not count); false when one is still running once budgetMs is spent. Looks every
// 500 ms, and a target that is not running costs one look and no pause.
bool WaitForProcessExit(const std::string& exePath, int budgetMs);

// Waits for the target to end (ending it by force when the budget runs out), copies newPath
// over targetPath (removing first the temporary copies an earlier run ended mid-copy left
// beside it), deletes newPath and starts restartCommand when it is not empty. A failed copy
// is the failure "CopyFile failed: N", N being the errno of the call that failed.
Result<void> ReplaceExecutable(const std::string& targetPath, const std::string& newPath,
                               const std::string& restartCommand, int budgetMs);

}  // namespace velmora::updater
