// The choice of Qt's platform from the session's environment.

#include <gtest/gtest.h>

#include "app/cli/QtPlatform.h"

namespace velmora {
namespace {

TEST(QtPlatform, WaylandSessionsRunThroughXWayland) {
    struct Row {
        const char* name;
        DisplayEnv env;
        std::string platform;
    } rows[] = {
        {"Wayland display", {"", "wayland-0", "", ":0"}, "xcb"},
        {"Wayland session type", {"", "", "wayland", ":0"}, "xcb"},
        {"both", {"", "wayland-0", "wayland", ":1"}, "xcb"},
        {"the user's choice stands", {"wayland", "wayland-0", "wayland", ":0"}, ""},
        {"the user's xcb stands", {"xcb", "wayland-0", "", ":0"}, ""},
        {"offscreen stands", {"offscreen", "", "wayland", ""}, ""},
        {"an X11 session", {"", "", "x11", ":0"}, ""},
        {"no session type, no Wayland display", {"", "", "", ":0"}, ""},
        {"a tty", {"", "", "tty", ""}, ""},
        // Without an X server xcb could not start at all; Qt's own choice at least runs.
        {"Wayland without XWayland", {"", "wayland-0", "wayland", ""}, ""},
        {"session type is matched exactly", {"", "", "Wayland", ":0"}, ""},
    };
    for (const Row& row : rows) EXPECT_EQ(ChooseQtPlatform(row.env), row.platform) << row.name;
}

}  // namespace
}  // namespace velmora
