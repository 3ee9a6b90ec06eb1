#include "toolkit/display.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A TCP display that has not accepted a connection by then is taken as absent: the first
// window of a tracker must not wait long on a host that does not answer.
constexpr int kTcpConnectTimeoutMs = 500;
// X display numbers whose TCP port, 6000 + N, exists.
constexpr long kLargestDisplayNumber = 65535 - 6000;

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool allDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Whether a server accepts a connection at the address, waiting at most timeoutMs for one
// still in progress. Non-blocking throughout: a local server whose queue is full counts as
// absent rather than holding the caller.
bool accepts(int family, const sockaddr* address, socklen_t length, int timeoutMs) {
    const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool connected = connect(fd, address, length) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd ready{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof(error);
        connected = poll(&ready, 1, timeoutMs) == 1 &&
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    close(fd);
    return connected;
}

bool unixSocketAccepts(const std::string& path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return accepts(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), sizeof(address), 0);
}

bool tcpPortAccepts(const std::string& host, long port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
    bool answered = false;
    for (const addrinfo* a = found; a != nullptr && !answered; a = a->ai_next) {
        answered = accepts(a->ai_family, a->ai_addr, a->ai_addrlen, kTcpConnectTimeoutMs);
    }
    freeaddrinfo(found);
    return answered;
}

// The host and display number of an X display name "host:N" or "host:N.S"; false for a name of
// another form.
bool parseXDisplay(const std::string& name, std::string& host, long& number) {
    const size_t colon = name.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string displayAndScreen = name.substr(colon + 1);
    const size_t dot = displayAndScreen.find('.');
    const std::string display = displayAndScreen.substr(0, dot);
    if (!allDigits(display) || display.size() > 5) return false;
    if (dot != std::string::npos && !allDigits(displayAndScreen.substr(dot + 1))) return false;
    host = name.substr(0, colon);
    number = std::stol(display);
    return number <= kLargestDisplayNumber;
}

bool xServerAnswers() {
    std::string host;
    long number = 0;
    if (!parseXDisplay(variable("DISPLAY"), host, number)) return false;
    if (host.empty() || host == "unix") return unixSocketAccepts("/tmp/.X11-unix/X" + std::to_string(number));
    return tcpPortAccepts(host, 6000 + number);
}

bool waylandCompositorAnswers() {
    std::string name = variable("WAYLAND_DISPLAY");
    if (name.empty()) name = "wayland-0";  // the compositor a Wayland client looks for by default
    if (name[0] == '/') return unixSocketAccepts(name);
    const std::string runtimeDir = variable("XDG_RUNTIME_DIR");
    return !runtimeDir.empty() && unixSocketAccepts(runtimeDir + "/" + name);
}

// What Qt's platform of one name gives: a display, none (the headless platforms and every
// other one without a display to judge), or no answer yet, when Qt falls back to the next
// platform of its list.
enum class PlatformVerdict { Display, NoDisplay, FallsBack };

PlatformVerdict judgePlatform(const std::string& entry) {
    const std::string name = entry.substr(0, entry.find(':'));  // options follow a colon
    const bool isX = name == "xcb";
    if (!isX && name.rfind("wayland", 0) != 0) return PlatformVerdict::NoDisplay;
    const bool answers = isX ? xServerAnswers() : waylandCompositorAnswers();
    return answers ? PlatformVerdict::Display : PlatformVerdict::FallsBack;
}

}  // namespace

bool displayReachable() {
    std::string platforms = variable("QT_QPA_PLATFORM");
    if (platforms.empty()) platforms = "xcb";
    size_t start = 0;
    while (start <= platforms.size()) {
        const size_t end = std::min(platforms.find(';', start), platforms.size());
        const PlatformVerdict verdict = judgePlatform(platforms.substr(start, end - start));
        if (verdict != PlatformVerdict::FallsBack) return verdict == PlatformVerdict::Display;
        start = end + 1;
    }
    return false;
}

bool displayAvailable() {
    static const bool available = displayReachable();
    return available;
}
