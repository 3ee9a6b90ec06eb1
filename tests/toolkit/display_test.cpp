// When a debug window may be opened: only where Qt, on the platform it starts on, reaches a
// display that answers; the answer is made once per process.

#include "support/scoped_environment.h"
#include "support/xvfb_server.h"
#include "toolkit/display.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using zorvi_test::ScopedVariable;

// A socket that stands in for a display server: it accepts connections (listening) or refuses
// them (bound only, so that nothing else takes its address meanwhile).
class StandInServer {
public:
    // On 127.0.0.1, at the TCP port of the first X display number from 150 on that is free.
    explicit StandInServer(bool listening) : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
        for (int number = 150; number < 1000 && m_display.empty(); ++number) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(6000 + number));
            if (bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
                m_display = "127.0.0.1:" + std::to_string(number);
            }
        }
        if (listening) listen(m_fd, 4);
    }
    // At a Unix socket path.
    explicit StandInServer(const std::string& path) : m_fd(socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) listen(m_fd, 4);
    }
    ~StandInServer() { close(m_fd); }
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    // "127.0.0.1:N" for the TCP stand-in.
    const std::string& display() const { return m_display; }

private:
    int m_fd;
    std::string m_display;
};

// A Wayland runtime folder holding a compositor's socket "wayland-0", removed with the object.
class WaylandRuntimeDir {
public:
    WaylandRuntimeDir()
        : m_path(std::filesystem::temp_directory_path() / ("zorvi_wayland_" + std::to_string(getpid()))),
          m_created(std::filesystem::create_directories(m_path)),
          m_compositor((m_path / "wayland-0").string()) {}
    ~WaylandRuntimeDir() { std::filesystem::remove_all(m_path); }

    std::string path() const { return m_path.string(); }
    std::string socket() const { return (m_path / "wayland-0").string(); }

private:
    std::filesystem::path m_path;
    bool m_created;  // the folder is made before the socket in it
    StandInServer m_compositor;
};

struct EnvironmentCase {
    const char* why;
    const char* display;
    const char* wayland;
    const char* runtimeDir;
    const char* platform;
    bool available;
};

void expectJudgements(const std::vector<EnvironmentCase>& cases) {
    for (const EnvironmentCase& c : cases) {
        ScopedVariable display("DISPLAY", c.display), wayland("WAYLAND_DISPLAY", c.wayland),
            runtimeDir("XDG_RUNTIME_DIR", c.runtimeDir), platform("QT_QPA_PLATFORM", c.platform);
        EXPECT_EQ(displayReachable(), c.available)
            << c.why << ": DISPLAY " << (c.display ? c.display : "-") << ", WAYLAND_DISPLAY "
            << (c.wayland ? c.wayland : "-") << ", QT_QPA_PLATFORM " << (c.platform ? c.platform : "-");
    }
}

TEST(DisplayReachable, AnXServerCountsWhenItAcceptsAndQtStartsOnXcb) {
    const StandInServer server(true), refusing(false);
    ASSERT_FALSE(server.display().empty());
    ASSERT_FALSE(refusing.display().empty());
    const std::string live = server.display(), liveScreen0 = live + ".0", dead = refusing.display();
    const std::string unused = zorvi_test::unusedXDisplay(), unusedUnix = "unix" + unused;
    expectJudgements({
        {"live, default platform", live.c_str(), nullptr, nullptr, nullptr, true},
        {"live, screen suffix", liveScreen0.c_str(), nullptr, nullptr, nullptr, true},
        {"live, xcb", live.c_str(), nullptr, nullptr, "xcb", true},
        {"live, xcb with options", live.c_str(), nullptr, nullptr, "xcb:nograb", true},
        {"live, headless", live.c_str(), nullptr, nullptr, "offscreen", false},
        {"live, headless", live.c_str(), nullptr, nullptr, "minimal", false},
        {"live, platform without a display", live.c_str(), nullptr, nullptr, "eglfs", false},
        {"refused", dead.c_str(), nullptr, nullptr, nullptr, false},
        {"no server", unused.c_str(), nullptr, nullptr, "xcb", false},
        {"no server", unusedUnix.c_str(), nullptr, nullptr, nullptr, false},
        {"no display named", nullptr, nullptr, nullptr, "xcb", false},
        {"nothing set", nullptr, nullptr, nullptr, nullptr, false},
        {"empty names", "", "", nullptr, nullptr, false},
    });
}

TEST(DisplayReachable, AMalformedDisplayNamesNone) {
    const StandInServer server(true);
    ASSERT_FALSE(server.display().empty());
    const std::string live = server.display();
    const std::string noNumber = "127.0.0.1", trailingColon = live + ":", badScreen = live + ".x",
                      emptyScreen = live + ".";
    for (const std::string& name : {noNumber, trailingColon, badScreen, emptyScreen, std::string(":"),
                                    std::string(":x"), std::string(":-1"), std::string(":+0"), std::string(":99999"),
                                    std::string(":123456")}) {
        ScopedVariable display("DISPLAY", name.c_str()), platform("QT_QPA_PLATFORM", nullptr);
        EXPECT_FALSE(displayReachable()) << name;
    }
}

// Qt 5's platform is xcb unless QT_QPA_PLATFORM says wayland: a compositor alone is no display.
TEST(DisplayReachable, AWaylandCompositorCountsWhenQtStartsOnWaylandAndItsSocketAccepts) {
    const WaylandRuntimeDir runtime;
    const std::string dir = runtime.path(), socket = runtime.socket();
    const std::string unusedX = zorvi_test::unusedXDisplay();
    expectJudgements({
        {"compositor", nullptr, "wayland-0", dir.c_str(), "wayland", true},
        {"compositor, platform variant", nullptr, "wayland-0", dir.c_str(), "wayland-egl", true},
        {"compositor by its path", nullptr, socket.c_str(), nullptr, "wayland", true},
        {"the default compositor", nullptr, nullptr, dir.c_str(), "wayland", true},
        {"Qt on xcb", nullptr, "wayland-0", dir.c_str(), nullptr, false},
        {"Qt headless", nullptr, "wayland-0", dir.c_str(), "minimal", false},
        {"no such socket", nullptr, "wayland-87", dir.c_str(), "wayland", false},
        {"no runtime folder", nullptr, "wayland-0", nullptr, "wayland", false},
        {"fallback to a dead X", unusedX.c_str(), "wayland-87", dir.c_str(), "wayland;xcb", false},
    });
}

// Qt tries the platforms of a list in turn and starts on the first that reaches its display.
TEST(DisplayReachable, APlatformListFallsBackWhereADisplayDoesNotAnswer) {
    const StandInServer x(true);
    ASSERT_FALSE(x.display().empty());
    const WaylandRuntimeDir runtime;
    const std::string live = x.display(), dir = runtime.path(), unused = zorvi_test::unusedXDisplay();
    expectJudgements({
        {"no compositor, live X", live.c_str(), "wayland-87", dir.c_str(), "wayland;xcb", true},
        {"compositor, dead X", unused.c_str(), "wayland-0", dir.c_str(), "wayland;xcb", true},
        {"headless first", live.c_str(), "wayland-0", dir.c_str(), "offscreen;xcb", false},
        {"both dead", unused.c_str(), "wayland-87", dir.c_str(), "xcb;wayland", false},
    });
}

// The local socket of ":N", with or without a screen, on a real server.
TEST(DisplayReachable, ARealXServerOnItsUnixSocket) {
    const zorvi_test::XvfbServer server;
    if (!server.running()) GTEST_SKIP() << server.problem();
    const std::string display = server.display(), screen0 = display + ".0", unixName = "unix" + display;
    expectJudgements({
        {"Xvfb", display.c_str(), nullptr, nullptr, nullptr, true},
        {"Xvfb, screen 0", screen0.c_str(), nullptr, nullptr, "xcb", true},
        {"Xvfb by unix:N", unixName.c_str(), nullptr, nullptr, nullptr, true},
    });
}

// The first answer holds for the process: the environment changed since does not probe again.
TEST(DisplayAvailable, KeepsItsFirstAnswer) {
    const StandInServer server(true);
    ASSERT_FALSE(server.display().empty());
    const bool first = displayAvailable();
    ScopedVariable display("DISPLAY", server.display().c_str()), wayland("WAYLAND_DISPLAY", nullptr),
        platform("QT_QPA_PLATFORM", first ? "offscreen" : nullptr);
    ASSERT_NE(displayReachable(), first);
    EXPECT_EQ(displayAvailable(), first);
}

}  // namespace
