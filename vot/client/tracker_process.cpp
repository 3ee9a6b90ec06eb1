/*
 * Runs a tracker as a child process and exchanges protocol messages with it over two pipes.
 * Starting it prepares the pipes, environment and signal settings before the spawn; the resulting
 * object then owns the process and our two pipe ends. Reads for one message and for all remaining
 * ones share a line reader and a list of diagnostics. Once the exit status has been collected, the
 * process id is not signalled again; a child still running at destruction is killed and reaped.
 */
#include "client/tracker_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

extern char** environ;

namespace trax_client {

namespace {

using Clock = trax_wire::LineReader::Clock;

// The current environment with the given variables added or replaced.
std::vector<std::string> mergedEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // The name is compared whole, up to the first '=', so replacing PATH leaves PATH_EXTRA
        // alone.
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : extra) replaced = replaced || key == name;
        if (!replaced) merged.push_back(text);
    }
    for (const auto& [key, value] : extra) merged.push_back(key + "=" + value);
    return merged;
}

// The result points into texts, which must stay alive and unchanged until the spawn call returns.
// The closing null ends the array, as exec requires.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A pipe made while standard input or output is closed may take descriptor 0, 1 or 2, which
// the child's own would then overwrite: keep both ends above them.
bool makePipe(int fds[2]) {
    // Close-on-exec keeps these descriptors out of children. A child holding a copy of the write
    // end of its own input would never see that input end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        if (fds[i] > STDERR_FILENO) continue;
        // Takes the lowest free descriptor from 3 up. A failure stores -1, and the check after the
        // loop then closes whichever end is still open.
        const int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        ::close(fds[i]);
        fds[i] = moved;
    }
    if (fds[0] >= 0 && fds[1] >= 0) return true;
    for (int i = 0; i < 2; ++i) {
        if (fds[i] >= 0) ::close(fds[i]);
    }
    return false;
}

// The -1 makes a second call harmless and tells sendRaw that the input is gone.
void closeIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

std::string ExitStatus::describe() const {
    if (exited) return "exit status " + std::to_string(code);
    return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

std::unique_ptr<TrackerProcess> TrackerProcess::start(
    const std::vector<std::string>& command, const std::vector<std::pair<std::string, std::string>>& environment,
    std::string& error) {
    if (command.empty()) {
        error = "no tracker command given";
        return nullptr;
    }
    // A tracker that goes away must show as a failed write, not end the client.
    std::signal(SIGPIPE, SIG_IGN);

    int toChild[2];
    int fromChild[2];
    if (!makePipe(toChild)) {
        error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return nullptr;
    }
    if (!makePipe(fromChild)) {
        error = std::string("cannot create a pipe: ") + std::strerror(errno);
        ::close(toChild[0]);
        ::close(toChild[1]);
        return nullptr;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies, so descriptors 0, 1 and 2 survive the exec while
    // the pipe ends they came from close.
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDERR_FILENO);

    std::vector<std::pair<std::string, std::string>> extra = environment;
    extra.emplace_back("TRAX", "1");
    // These vectors own the text behind argv and envp, so they must outlive the spawn call.
    std::vector<std::string> arguments = command;
    std::vector<std::string> variables = mergedEnvironment(extra);
    std::vector<char*> argv = pointersTo(arguments);
    std::vector<char*> envp = pointersTo(variables);

    // The client ignores SIGPIPE, and an ignored signal stays ignored across exec: the tracker
    // gets the default action back, as it has when started from a shell, so that a tracker
    // that does not guard against a closed pipe fails here as it would there.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // The error number is the return value; errno is not the place to look.
    const int spawnError = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    // The parent also drops its copies of the child's ends. Keeping the write end of the output
    // would hide the tracker's end of output, and keeping the read end of the input would let
    // writes succeed with nobody reading.
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (spawnError != 0) {
        error = "cannot start '" + command[0] + "': " + std::strerror(spawnError);
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot call it.
    return std::unique_ptr<TrackerProcess>(new TrackerProcess(pid, toChild[1], fromChild[0]));
}

TrackerProcess::TrackerProcess(pid_t pid, int input, int output)
    : m_pid(pid), m_input(input), m_output(output), m_reader(output) {}

TrackerProcess::~TrackerProcess() {
    closeIfOpen(m_input);
    // Waiting after the kill reaps the child, which would otherwise stay a zombie. SIGKILL cannot
    // be caught, so the tracker cannot refuse it.
    if (m_running) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    closeIfOpen(m_output);
}

bool TrackerProcess::sendRaw(std::string_view bytes) {
    return m_input >= 0 && trax_wire::writeAll(m_input, bytes);
}

bool TrackerProcess::send(const trax_wire::Message& message) {
    return sendRaw(trax_wire::formatMessage(message));
}

void TrackerProcess::closeInput() {
    closeIfOpen(m_input);
}

trax_wire::LineReader::Status TrackerProcess::receive(trax_wire::Message& message, Milliseconds timeout) {
    // The timeout becomes a fixed point in time, so diagnostic lines read on the way do not extend
    // it.
    return m_reader.readMessage(message, Clock::now() + timeout, &m_diagnostics);
}

trax_wire::LineReader::Status TrackerProcess::drain(std::vector<trax_wire::Message>& messages, Milliseconds timeout) {
    // One deadline covers the whole loop: a tracker that keeps sending cannot prolong it. The
    // status returned is the one that stopped the reading.
    const Clock::time_point deadline = Clock::now() + timeout;
    while (true) {
        trax_wire::Message message;
        const auto status = m_reader.readMessage(message, deadline, &m_diagnostics);
        if (status != trax_wire::LineReader::Status::Line) return status;
        messages.push_back(std::move(message));
    }
}

bool TrackerProcess::waitForExit(Milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (true) {
        int status = 0;
        // WNOHANG returns 0 while the child runs. Polling comes before the deadline check, so even
        // a zero timeout notices a child that has already exited.
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_running = false;
            // WEXITSTATUS and WTERMSIG are meaningful only after their matching test, hence the
            // zeros otherwise.
            m_status.exited = WIFEXITED(status);
            m_status.code = m_status.exited ? WEXITSTATUS(status) : 0;
            m_status.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            return true;
        }
        if (done < 0 && errno != EINTR) {
            m_running = false;  // not our child any more: nothing left to wait for
            return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(Milliseconds(5));
    }
}

ExitStatus TrackerProcess::finish(Milliseconds grace) {
    // A later call returns the stored status. The process id has been released by then and could
    // belong to another process.
    if (!m_running) return m_status;
    if (waitForExit(grace)) return m_status;
    // With a grace of 2000 ms, SIGTERM goes out after about 2 seconds and SIGKILL after about 4.
    m_killed = true;
    ::kill(m_pid, SIGTERM);
    if (waitForExit(grace)) return m_status;
    ::kill(m_pid, SIGKILL);
    // The wait is capped. If it runs out, m_running stays true and the destructor kills and waits
    // again.
    waitForExit(Milliseconds(60000));
    return m_status;
}

}  // namespace trax_client
