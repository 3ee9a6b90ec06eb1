/*
 * Runs Xvfb as a child process and learns its display number through a pipe. The constructor ends
 * either with a live process and a display name, or with no process and a message in m_problem.
 * The destructor and a failed start share stop().
 */
#include "support/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

// POSIX leaves this declaration to the program; the server inherits the test's environment through
// it.
extern char** environ;

namespace zorvi_test {

namespace {

// Xvfb writes the display number it chose, and a newline, to this descriptor once it accepts
// clients.
std::string readDisplayNumber(int fd, int timeoutMs) {
    std::string number;
    char c = 0;
    pollfd readable{fd, POLLIN, 0};
    while (poll(&readable, 1, timeoutMs) == 1 && read(fd, &c, 1) == 1 && c != '\n') number += c;
    // Only a newline proves the number complete; after a timeout, an error or end of file the
    // digits read so far are dropped. The timeout applies to each byte, not to the whole number.
    return c == '\n' ? number : "";
}

}  // namespace

XvfbServer::XvfbServer() {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        m_problem = std::string("no pipe for Xvfb: ") + std::strerror(errno);
        return;
    }
    fcntl(pipeEnds[0], F_SETFD, FD_CLOEXEC);  // only the write end goes to the server
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string fd = std::to_string(pipeEnds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24", nullptr};
    pid_t pid = 0;
    // posix_spawnp returns its error number, hence strerror(started) below rather than errno.
    const int started = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy closed, a server that exits early causes end of file at once instead
    // of a wait for the timeout.
    close(pipeEnds[1]);
    if (started != 0) {
        close(pipeEnds[0]);
        m_problem = "Xvfb could not be started (" + std::string(std::strerror(started)) +
                    "): install the Debian package xvfb (scripts/setup does)";
        return;
    }
    // Set before the wait, so that stop() can end a server that never reports.
    m_pid = pid;
    const std::string number = readDisplayNumber(pipeEnds[0], 10000);
    close(pipeEnds[0]);
    if (number.empty()) {
        stop();
        m_problem = "Xvfb started but reported no display within 10 s";
        return;
    }
    m_display = ":" + number;
}

XvfbServer::~XvfbServer() { stop(); }

void XvfbServer::stop() {
    // Makes a second call harmless and keeps -1 from kill, where it would address every process
    // the user may signal.
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    // Waits for the exit and reaps the child, so no zombie remains.
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

std::string unusedXDisplay(int first) {
    for (int n = first;; ++n) {
        const std::string number = std::to_string(n);
        // Either file marks a number as taken: with a socket for 87 and only a lock for 88, the
        // answer is ":89".
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + number) && !std::filesystem::exists("/tmp/.X" + number + "-lock")) {
            return ":" + number;
        }
    }
}

}  // namespace zorvi_test
