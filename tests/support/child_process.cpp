/*
 * Starts the running test binary again for one case and turns its end into a ChildRun. The
 * environment and argument strings are built first, then the child is spawned with both output
 * streams on one pipe, which the parent drains until it closes or the deadline passes. Only then
 * is the child waited for, so a full pipe can't block it while the parent sits in waitpid.
 */
#include "support/child_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

extern char** environ;

namespace zorvi_test {

namespace {

// Inherited entries named in changes are dropped before the new values are appended, so a replaced
// variable isn't listed twice: with A=1 inherited, {A, 2} leaves just A=2, and {A, no value}
// leaves no A.
std::vector<std::string> changedEnvironment(const std::vector<EnvironmentChange>& changes) {
    std::set<std::string> changed;
    for (const EnvironmentChange& change : changes) changed.insert(change.first);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable(*entry);
        if (changed.count(variable.substr(0, variable.find('='))) == 0) environment.push_back(variable);
    }
    for (const EnvironmentChange& change : changes) {
        if (change.second) environment.push_back(change.first + "=" + *change.second);
    }
    return environment;
}

// The pointers borrow the strings' buffers, so strings must outlive them unmodified; the closing
// nullptr marks the end of the array for posix_spawn.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Appends everything the child writes to output until it closes its end (true) or the
// deadline passes (false).
bool readUntilClosed(int fd, std::chrono::steady_clock::time_point deadline, std::string& output) {
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast truncates, so 0.7 ms left counts as 0 and ends the wait; poll never gets a
        // negative timeout, which would wait without limit.
        if (left.count() <= 0) return false;
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        output.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

bool ChildRun::passed() const {
    // The exit code alone isn't enough: a filter that matches nothing, or a skipped case, also
    // exits with 0.
    return exited && code == 0 && output.find("[  PASSED  ] 1 test.") != std::string::npos &&
           output.find("[  SKIPPED ]") == std::string::npos;
}

std::string ChildRun::describe() const {
    const std::string end = exited ? "exited with code " + std::to_string(code)
                                   : "was killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    return "the child " + end + "; its output:\n" + output;
}

ChildRun runThisProgram(const std::string& testName, const std::vector<EnvironmentChange>& changes,
                        std::chrono::seconds timeout) {
    ChildRun run;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);

    std::vector<std::string> arguments = {"/proc/self/exe", "--gtest_filter=" + testName};
    std::vector<std::string> environment = changedEnvironment(changes);
    std::vector<char*> argv = pointersTo(arguments);
    std::vector<char*> envp = pointersTo(environment);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds this write end, read can't report end of file, even after the child
    // has exited.
    close(pipeEnds[1]);
    if (started != 0) {
        close(pipeEnds[0]);
        // posix_spawn returns the error number itself, so errno isn't consulted.
        run.output = std::string("could not start the child: ") + std::strerror(started);
        return run;
    }

    const bool closed = readUntilClosed(pipeEnds[0], std::chrono::steady_clock::now() + timeout, run.output);
    close(pipeEnds[0]);
    if (!closed) kill(pid, SIGKILL);  // past its time
    int status = 0;
    waitpid(pid, &status, 0);
    run.exited = WIFEXITED(status);
    run.code = run.exited ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return run;
}

}  // namespace zorvi_test
