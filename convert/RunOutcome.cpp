#include "convert/RunOutcome.h"

namespace velmora {

FailureCause CauseOf(const RunOutcome& outcome) {
    for (const std::string* said : {&outcome.lastError, &outcome.missing}) {
        if (said->find("No space left on device") != std::string::npos)
            return FailureCause::NoSpace;
        if (said->find("Permission denied") != std::string::npos ||
            said->find("Read-only file system") != std::string::npos)
            return FailureCause::NotWritable;
    }
    return FailureCause::Other;
}

}  // namespace velmora
