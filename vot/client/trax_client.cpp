/*
 * Plays the client's side of a TraX session in lockstep: each request is sent, then exactly one
 * reply is awaited. Construction starts the tracker and accepts its hello; after that come one
 * initialisation, the frames and a quit. Replies pass through shared receiving code that turns
 * timeouts, a closed stream and unexpected messages into ProtocolError. The process object
 * underneath does the reading, writing and waiting.
 */
#include "client/trax_client.h"

#include <charconv>

namespace trax_client {

using trax_wire::LineReader;
using trax_wire::Message;
using trax_wire::MessageKind;

namespace {

// Matches whole entries of a semicolon-separated list. In "path;memory", the first pass compares
// characters 0 to 3 and the second starts at 5. A missing list contains nothing.
bool listContains(const std::string* list, const std::string& entry) {
    if (!list) return false;
    size_t start = 0;
    while (start < list->size()) {
        const size_t end = std::min(list->find(';', start), list->size());
        if (list->compare(start, end - start, entry) == 0) return true;
        start = end + 1;
    }
    return false;
}

// A missing version, region or image property is refused.
void checkHello(const trax_wire::Properties& hello) {
    const std::string* version = hello.find("trax.version");
    if (!version || (*version != "2" && *version != "3")) {
        throw ProtocolError("the tracker announces protocol version '" + (version ? *version : std::string()) +
                            "'; this client speaks versions 2 and 3");
    }
    if (!listContains(hello.find("trax.region"), "rectangle")) {
        throw ProtocolError("the tracker does not take rectangle regions (trax.region)");
    }
    if (!listContains(hello.find("trax.image"), "path")) {
        throw ProtocolError("the tracker does not take image paths (trax.image)");
    }
    // Unlike the others, this property may be absent; only a list that leaves out "color" is
    // refused.
    const std::string* channels = hello.find("trax.channels");
    if (channels && !listContains(channels, "color")) {
        throw ProtocolError("the tracker does not take colour images (trax.channels=" + *channels + ")");
    }
}

std::string regionText(const Box& box) {
    return trax_wire::formatRectangle(box.x, box.y, box.width, box.height);
}

// A missing confidence is allowed and gives an empty result; one that is present must parse
// completely.
std::optional<float> parseConfidence(const std::string* text) {
    if (!text) return std::nullopt;
    float value = 0.0f;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // Checking end rejects trailing text: "0.87x" parses as 0.87 but stops one character early.
    // Empty text and values outside float's range fail through error.
    if (error != std::errc() || end != text->data() + text->size()) {
        throw ProtocolError("the tracker sent a confidence that is not a number: '" + *text + "'");
    }
    return value;
}

}  // namespace

TraxClient::TraxClient(const std::vector<std::string>& command, Milliseconds timeout,
                       const std::vector<std::pair<std::string, std::string>>& environment)
    : m_timeout(timeout) {
    std::string error;
    m_process = TrackerProcess::start(command, environment, error);
    if (!m_process) throw ProtocolError(error);
    // If anything from here on throws, the members already built are destroyed, and the process
    // object kills the tracker.
    const Message hello = receive("its hello");
    if (hello.kind != MessageKind::Hello) fail("sent '" + std::string(trax_wire::messageName(hello.kind)) + "' where its hello was due");
    checkHello(hello.properties);
    m_hello = hello.properties;
}

TrackerState TraxClient::initialize(const std::string& imagePath, const Box& box) {
    Message message;
    message.kind = MessageKind::Initialize;
    message.arguments = {trax_wire::encodeImagePath(imagePath), regionText(box)};
    // A failed write means the tracker no longer reads, so waiting for a state would be pointless.
    if (!m_process->send(message)) fail("closed its input before the initialisation");
    return receiveState("the state after the initialisation");
}

TrackerState TraxClient::frame(const std::string& imagePath) {
    Message message;
    message.kind = MessageKind::Frame;
    // Carries only the image: the box is given once, at initialisation, and the tracker follows it
    // from there.
    message.arguments = {trax_wire::encodeImagePath(imagePath)};
    if (!m_process->send(message)) fail("closed its input before a frame");
    return receiveState("the state after a frame");
}

ExitStatus TraxClient::quit(Milliseconds grace) {
    Message message;
    message.kind = MessageKind::Quit;
    message.properties.set("trax.reason", "");
    // The result is ignored because a tracker that has already gone must still be reaped. Closing
    // the input afterwards gives end of input to one that does not act on the message.
    m_process->send(message);
    m_process->closeInput();
    return m_process->finish(grace);
}

Message TraxClient::receive(const char* waitingFor) {
    Message message;
    // Every call to fail throws, so the cases that end in one do not fall through.
    switch (m_process->receive(message, m_timeout)) {
        case LineReader::Status::Line: return message;
        case LineReader::Status::Timeout:
            fail("sent nothing within " + std::to_string(m_timeout.count()) + " ms while the client waited for " +
                 waitingFor);
        // Collecting the exit status lets the message say how the tracker ended. One that closed
        // its output but keeps running gets m_timeout as grace, then signals, so the status may
        // show our own.
        case LineReader::Status::EndOfInput:
            fail("closed its output while the client waited for " + std::string(waitingFor) + " (" +
                 m_process->finish(m_timeout).describe() + ")");
        case LineReader::Status::TooLong:  // skipped by receive, never returned
        case LineReader::Status::Failed: break;
    }
    fail("could not be read from while the client waited for " + std::string(waitingFor));
}

TrackerState TraxClient::receiveState(const char* waitingFor) {
    const Message reply = receive(waitingFor);
    // Quit is a legal message, so it gets its own wording apart from the mismatch below.
    if (reply.kind == MessageKind::Quit) fail(std::string("quit where the client waited for ") + waitingFor);
    if (reply.kind != MessageKind::State) fail("sent '" + std::string(trax_wire::messageName(reply.kind)) + "' where a state was due");
    if (reply.arguments.size() != 1) {
        fail("sent a state with " + std::to_string(reply.arguments.size()) + " regions instead of one");
    }
    const std::optional<trax_wire::Region> region = trax_wire::parseRegion(reply.arguments[0]);
    // The kind is checked before the values are read as x, y, width and height; a polygon is
    // refused even if it is an upright box.
    if (!region || region->kind != trax_wire::RegionKind::Rectangle) {
        fail("sent the region '" + reply.arguments[0] + "', which is not a rectangle");
    }
    const std::vector<float>& v = region->values;
    return TrackerState{Box{v[0], v[1], v[2], v[3]}, parseConfidence(reply.properties.find("confidence"))};
}

// Must not return: receive has no value to give after calling it.
void TraxClient::fail(const std::string& what) {
    throw ProtocolError("protocol error: the tracker " + what);
}

}  // namespace trax_client
