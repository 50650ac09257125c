#pragma once
// cut from the terminal: the clip editor's ClipEditor, driven through a ClipView of the console
// as a user marks the stretches to delete and clicks Export.

#include "app/cli/CommandLine.h"
#include "console/ConsoleLoop.h"
#include "console/ConsoleOutput.h"

namespace velmora::console {

// Loads the file, marks the stretches and exports; the exit status.
int RunCut(const CommandLine& command, ConsoleLoop& loop, ConsoleOutput& out);

// The stretches to delete of a video of `duration` seconds so that `keep` is what stays.
std::vector<TimeRange> DeletedBetween(std::vector<TimeRange> keep, int duration);

}  // namespace velmora::console
