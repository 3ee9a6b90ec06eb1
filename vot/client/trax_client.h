#pragma once
// The client side of a TraX session with one tracker process: waits for its hello, checks
// that it takes rectangles and image paths, then sends the initialisation and the frames and
// reads back the tracker's state after each. Anything that breaks the protocol (no hello, a
// reply that is not a state, a closed connection, a reply later than the timeout) is thrown
// as a ProtocolError that says what happened.

#include "client/sequence_list.h"
#include "client/tracker_process.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace trax_client {

class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TrackerState {
    Box box;
    std::optional<float> confidence;  // the "confidence" property, when the reply has one
};

class TraxClient {
public:
    using Milliseconds = TrackerProcess::Milliseconds;

    // Starts the tracker command and waits for its hello.
    TraxClient(const std::vector<std::string>& command, Milliseconds timeout,
               const std::vector<std::pair<std::string, std::string>>& environment = {});

    const trax_wire::Properties& hello() const { return m_hello; }

    TrackerState initialize(const std::string& imagePath, const Box& box);
    TrackerState frame(const std::string& imagePath);
    // Sends quit and waits for the tracker to exit: grace, then SIGTERM, then SIGKILL after
    // another grace (the reference client allows 0.5 s, the VOT toolkit 3 s).
    ExitStatus quit(Milliseconds grace);

    // The process underneath, for sending and reading raw protocol lines.
    TrackerProcess& process() { return *m_process; }

private:
    trax_wire::Message receive(const char* waitingFor);
    TrackerState receiveState(const char* waitingFor);
    [[noreturn]] void fail(const std::string& what);

    std::unique_ptr<TrackerProcess> m_process;
    Milliseconds m_timeout;
    trax_wire::Properties m_hello;
};

}  // namespace trax_client
