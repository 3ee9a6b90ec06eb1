#include "toolkit/display.h"

#include <cstdlib>
#include <cstring>

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

// A window needs an X11 or Wayland display, and nobody sees one on Qt's headless platforms.
bool displayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool headless = platform != nullptr &&
                          (std::strcmp(platform, "offscreen") == 0 || std::strcmp(platform, "minimal") == 0);
    return !headless && (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY"));
}
