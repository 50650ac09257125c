/*
 * Either sign of Wayland suffices; an empty result makes main leave the environment alone.
 */
#include "app/cli/QtPlatform.h"

namespace velmora {

std::string ChooseQtPlatform(const DisplayEnv& env) {
    bool wayland = !env.waylandDisplay.empty() || env.sessionType == "wayland";
    if (!env.qtPlatform.empty() || !wayland || env.x11Display.empty()) return {};
    return "xcb";
}

}  // namespace velmora
