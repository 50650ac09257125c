#pragma once
// Which of Qt's platforms the program asks for, decided from the environment before the
// application is made. Free of Qt.

#include <string>

namespace velmora {

// The environment variables the choice rests on; an empty value counts as unset.
struct DisplayEnv {
    std::string qtPlatform;      // QT_QPA_PLATFORM, the user's own choice
    std::string waylandDisplay;  // WAYLAND_DISPLAY
    std::string sessionType;     // XDG_SESSION_TYPE
    std::string x11Display;      // DISPLAY, set where an X server (XWayland) runs
};

// "xcb" in a Wayland session that has an X server and where the user has chosen no platform:
// the preview embeds libVLC's video in an X11 window, which a native Wayland window cannot
// hold. Empty otherwise, leaving the choice to Qt.
std::string ChooseQtPlatform(const DisplayEnv& env);

}  // namespace velmora
