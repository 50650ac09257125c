/*
 * Hands a terminal job, by its kind, to the cut, probe or conversion code, all of which work
 * through the one loop and the one output made here. An exception that gets out of them becomes an
 * error box and the failed exit status.
 */
#include "console/Console.h"

#include <exception>
#include <iostream>

#include "console/ConsoleConvert.h"
#include "console/ConsoleCut.h"
#include "console/ConsoleExit.h"
#include "console/ConsoleProbe.h"

namespace velmora::console {

int RunJob(const CommandLine& command) {
    ConsoleLoop loop;
    ConsoleOutput out(command.job.quiet);
    try {
        switch (command.job.kind) {
            case ConsoleJob::Kind::Cut:
                return RunCut(command, loop, out);
            case ConsoleJob::Kind::Probe:
                return RunProbe(command, loop, out);
            default:
                return RunConversion(command, loop, out);
        }
    } catch (const std::exception& e) {
        // What still escapes the actions' own guards (running out of memory).
        out.ShowMessage({MsgKind::Error, e.what(), kOk});
        return kExitFailed;
    }
}

}  // namespace velmora::console
