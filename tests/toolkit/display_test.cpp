// When a debug window may be opened: a display must be named, and Qt must not be headless.

#include "support/scoped_environment.h"
#include "toolkit/display.h"

#include <gtest/gtest.h>

namespace {

using zorvi_test::ScopedVariable;

// A null entry stands for a variable that is not set. Either display variable is enough, but the
// offscreen and minimal platforms veto it, and a platform name alone does not replace a missing
// display.
TEST(DisplayAvailable, NeedsANamedDisplayAndAQtThatIsNotHeadless) {
    const struct {
        const char* display;
        const char* wayland;
        const char* platform;
        bool available;
    } cases[] = {
        {":0", nullptr, nullptr, true},       {nullptr, "wayland-0", nullptr, true},
        {":0", nullptr, "xcb", true},         {":0", nullptr, "offscreen", false},
        {nullptr, "wayland-0", "minimal", false}, {nullptr, nullptr, nullptr, false},
        {"", "", nullptr, false},             {nullptr, nullptr, "xcb", false},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so one case's settings end before the next case begins.
        ScopedVariable display("DISPLAY", c.display), wayland("WAYLAND_DISPLAY", c.wayland),
            platform("QT_QPA_PLATFORM", c.platform);
        // Unset variables appear as a dash in the failure message.
        EXPECT_EQ(displayAvailable(), c.available)
            << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " "
            << (c.platform ? c.platform : "-");
    }
}

}  // namespace
