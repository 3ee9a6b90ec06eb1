#pragma once
// A real X server for the tests of the debug windows: Xvfb (Debian package xvfb) on a display
// number it chooses itself among the free ones, stopped with the object.

#include <sys/types.h>

#include <string>

namespace zorvi_test {

class XvfbServer {
public:
    XvfbServer();   // starts the server and waits until it accepts clients
    ~XvfbServer();  // stops it

    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return m_pid > 0; }
    // ":N", for DISPLAY.
    const std::string& display() const { return m_display; }
    // Why the server is not running, for a skip message.
    const std::string& problem() const { return m_problem; }

private:
    void stop();

    pid_t m_pid = -1;
    std::string m_display;
    std::string m_problem;
};

// ":N" for a display number at or above first that has no X server: neither its socket nor its
// lock file exists.
std::string unusedXDisplay(int first = 87);

}  // namespace zorvi_test
