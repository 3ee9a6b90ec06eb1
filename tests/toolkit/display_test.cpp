// When a debug window may be opened: a display must be named, and Qt must not be headless.

#include "toolkit/display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Sets or clears an environment variable for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        hadValue_ = old != nullptr;
        if (hadValue_) old_ = old;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (hadValue_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    bool hadValue_ = false;
    std::string old_;
};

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
        ScopedVariable display("DISPLAY", c.display), wayland("WAYLAND_DISPLAY", c.wayland),
            platform("QT_QPA_PLATFORM", c.platform);
        EXPECT_EQ(displayAvailable(), c.available)
            << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " "
            << (c.platform ? c.platform : "-");
    }
}

}  // namespace
