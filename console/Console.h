#pragma once
// The jobs of the window done from a terminal, a script or a server: no display is needed, the
// same engine does the work (the main window's Converter, the clip editor's ClipEditor) through
// views of the console.

#include "app/cli/CommandLine.h"

namespace velmora::console {

// Runs the job of `command` (Action::RunJob) to its end; the exit status.
int RunJob(const CommandLine& command);

}  // namespace velmora::console
