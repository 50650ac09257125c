/*
 * Asks isatty, whose 0 for a closed descriptor also reads as false.
 */
#include <unistd.h>

#include "platform/console.h"

namespace velmora::platform {

bool IsTerminal(int fd) { return isatty(fd) == 1; }

}  // namespace velmora::platform
