#pragma once
// A tracker program started the way a TraX client starts one: its standard input and output
// on pipes, standard error merged into the output (as the VOT toolkit does, so diagnostics
// share the stream with the messages), TRAX=1 in its environment.

#include "trax/trax_line_reader.h"

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace trax_client {

// How a process ended: its exit code, or the signal that killed it.
struct ExitStatus {
    bool exited = false;
    int code = 0;    // when exited
    int signal = 0;  // when killed by a signal
    std::string describe() const;
};

class TrackerProcess {
public:
    using Milliseconds = std::chrono::milliseconds;

    // Starts command (the program is looked up in PATH) with extra environment variables.
    // Null, with the reason in error, when it cannot be started.
    static std::unique_ptr<TrackerProcess> start(const std::vector<std::string>& command,
                                                 const std::vector<std::pair<std::string, std::string>>& environment,
                                                 std::string& error);
    ~TrackerProcess();  // a process still running is killed

    TrackerProcess(const TrackerProcess&) = delete;
    TrackerProcess& operator=(const TrackerProcess&) = delete;

    // Raw bytes to the tracker's input; false once it has closed it.
    bool sendRaw(std::string_view bytes);
    bool send(const trax_wire::Message& message);
    // End of input for the tracker.
    void closeInput();

    // The tracker's next protocol message; other lines of its output go to diagnostics().
    trax_wire::LineReader::Status receive(trax_wire::Message& message, Milliseconds timeout);
    // Everything left on the tracker's output until it closes it (or the timeout passes).
    trax_wire::LineReader::Status drain(std::vector<trax_wire::Message>& messages, Milliseconds timeout);
    const std::vector<std::string>& diagnostics() const { return m_diagnostics; }

    // Waits for the tracker to exit, as the reference client does after a quit: grace, then
    // SIGTERM, then SIGKILL after another grace. killed() tells whether a signal was needed.
    ExitStatus finish(Milliseconds grace);
    bool killed() const { return m_killed; }

private:
    TrackerProcess(pid_t pid, int input, int output);
    bool waitForExit(Milliseconds timeout);

    pid_t m_pid;
    int m_input;   // our end of the tracker's standard input
    int m_output;  // our end of the tracker's standard output and error
    trax_wire::LineReader m_reader;
    std::vector<std::string> m_diagnostics;
    bool m_running = true;
    bool m_killed = false;
    ExitStatus m_status;
};

}  // namespace trax_client
