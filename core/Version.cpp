/*
 * The version text is fixed at compile time through VELMORA_FILE_VERSION.
 */
#include "core/Version.h"

namespace velmora {

std::string FileVersionText() {
#ifdef VELMORA_FILE_VERSION
    return VELMORA_FILE_VERSION;
#else
    return {};
#endif
}

}  // namespace velmora
