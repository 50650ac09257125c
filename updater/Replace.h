#pragma once
// Replace mode: swapping in a new executable once the running program has ended.

#include <string>

#include "core/Result.h"

namespace velmora::updater {

// How long replace mode waits for its target to end, and how often it looks.
struct ExitWait {
    int budgetMs = 30000;
    int pollMs = 500;
};

// True as soon as no process of this user runs the file exePath itself (another copy of the
// program does not count); false when one is still running once the budget is spent. Looks
// every pollMs, and a target that is not running costs one look and no pause.
bool WaitForProcessExit(const std::string& exePath, const ExitWait& wait);

// Waits for the target to end (ending it by force when the budget runs out), copies newPath
// over targetPath (removing first the temporary copies an earlier run ended mid-copy left
// beside it), deletes newPath and starts restartCommand when it is not empty. A failed copy
// is the failure "CopyFile failed: N", N being the errno of the call that failed.
Result<void> ReplaceExecutable(const std::string& targetPath, const std::string& newPath,
                               const std::string& restartCommand, const ExitWait& wait);

}  // namespace velmora::updater
