#include "console/ConsoleExit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace velmora::console {

void JobEnd::Ended(Outcome outcome) {
    made_ += outcome == Made ? 1 : 0;
    incomplete_ = incomplete_ || outcome == Incomplete;
    failed_ = failed_ || outcome == Failed;
}

void JobEnd::Interrupt(int signals, const std::function<void()>& stop) {
    interrupted_ = true;
    if (signals == 1) return stop();
    std::cerr << "\nStopped at once\n" << std::flush;
    std::cout << std::flush;
    // No destructor waits for a worker: the children are killed as the program ends.
    std::_Exit(kExitStopped);
}

int JobEnd::ExitCode() const {
    if (interrupted_) return kExitStopped;
    if (failed_) return kExitFailed;
    if (incomplete_) return kExitIncomplete;
    return made_ > 0 ? kExitDone : kExitFailed;
}

}  // namespace velmora::console
