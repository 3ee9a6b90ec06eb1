#pragma once
// Environment variables changed for the life of an object, so that a test can run without a
// display and leave the environment as it found it.

#include <cstdlib>
#include <string>

namespace zorvi_test {

// Sets an environment variable, or clears it for a null value, until the object goes.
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
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    bool hadValue_ = false;
    std::string old_;
};

// No display at all, not even Qt's offscreen platform: a window shown now would abort the process.
class NoDisplay {
public:
    NoDisplay() = default;

private:
    ScopedVariable display_{"DISPLAY", nullptr};
    ScopedVariable wayland_{"WAYLAND_DISPLAY", nullptr};
    ScopedVariable platform_{"QT_QPA_PLATFORM", nullptr};
};

}  // namespace zorvi_test
