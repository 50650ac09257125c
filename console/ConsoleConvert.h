#pragma once
// convert, record and batch from the terminal: the main window's Converter, driven through a
// MainView of the console.

#include "app/cli/CommandLine.h"
#include "console/ConsoleLoop.h"
#include "console/ConsoleOutput.h"

namespace velmora::console {

// Runs the conversion or batch of `command` to its end; the exit status (ConsoleExit.h).
int RunConversion(const CommandLine& command, ConsoleLoop& loop, ConsoleOutput& out);

}  // namespace velmora::console
