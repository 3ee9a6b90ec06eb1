/*
 * Runs the tracker's end of a session over a pair of descriptors or one TCP socket. Set-up opens
 * the connection, builds a handle and sends the hello; the program then alternates between waiting
 * for a message and replying with a state, and finishes with the clean-up call. The handle carries
 * the session's state: once it is marked ended, waits and replies fail without touching the
 * connection, and once a write has failed nothing more is written. Incoming messages are checked
 * in full before objects are handed to the caller.
 */
#include "trax/trax_line_reader.h"
#include "trax/trax_objects.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

using trax_wire::Message;
using trax_wire::MessageKind;

const trax_logging trax_no_log = {nullptr, nullptr};

struct trax_handle {
    trax_handle(const trax_metadata& metadata, int input, int output, int ownedSocket, trax_logging log)
        : channels(metadata.channels), reader(input), output(output), ownedSocket(ownedSocket), log(log) {}

    int channels;
    trax_wire::LineReader reader;
    int output;
    int ownedSocket;     // -1 unless the server opened the connection itself
    trax_logging log;
    bool ended = false;  // a quit, an error or the end of input closed the session
    bool quitReceived = false;
    bool outputBroken = false;
};

namespace {

constexpr int kConnectAttempts = 30;  // once a second: as long as a client waits for the hello
constexpr const char* kProtocolVersion = "2";

void logLine(const trax_handle& server, const std::string& line) {
    if (server.log.callback) server.log.callback(line.c_str(), static_cast<int>(line.size()), server.log.data);
}

// Diagnostics share the output with the messages: whatever the program printed goes out
// first, so that it ends before a message starts, and the message goes out in one write.
bool send(trax_handle& server, const Message& message) {
    // A failed write is remembered for the rest of the session, so a later reply or the closing
    // quit returns here instead of writing after a line that may have been cut short.
    if (server.outputBroken) return false;
    std::cout.flush();
    std::fflush(stdout);
    const std::string line = trax_wire::formatMessage(message);
    // Logged before the write, so the trace also shows a message whose write then fails.
    logLine(server, line);
    server.outputBroken = !trax_wire::writeAll(server.output, line);
    return !server.outputBroken;
}

std::string formatList(int flags, std::initializer_list<std::pair<int, const char*>> names) {
    std::string list;
    for (const auto& [flag, name] : names) {
        // Each name is followed by a semicolon, the last one too: channel flags 5 give
        // "color;ir;", and no matching flag gives an empty string.
        if (flags & flag) list += std::string(name) + ";";
    }
    return list;
}

// The properties in the order the reference server writes them, so that our hello is the
// same line byte for byte: image, region, version, the optional texts, the custom
// properties, and the channels last.
Message helloOf(const trax_metadata& metadata) {
    Message hello;
    hello.kind = MessageKind::Hello;
    trax_wire::Properties& p = hello.properties;
    p.set("trax.image", formatList(metadata.format_image, {{TRAX_IMAGE_PATH, "path"},
                                                           {TRAX_IMAGE_URL, "url"},
                                                           {TRAX_IMAGE_MEMORY, "memory"},
                                                           {TRAX_IMAGE_BUFFER, "buffer"}}));
    p.set("trax.region", formatList(metadata.format_region, {{TRAX_REGION_SPECIAL, "special"},
                                                             {TRAX_REGION_RECTANGLE, "rectangle"},
                                                             {TRAX_REGION_POLYGON, "polygon"},
                                                             {TRAX_REGION_MASK, "mask"}}));
    p.set("trax.version", kProtocolVersion);
    if (metadata.tracker_name) p.set("trax.name", *metadata.tracker_name);
    if (metadata.tracker_description) p.set("trax.description", *metadata.tracker_description);
    if (metadata.tracker_family) p.set("trax.family", *metadata.tracker_family);
    if (metadata.custom) {
        for (const auto& [key, value] : metadata.custom->entries.entries()) {
            // Custom keys that begin with "trax." are skipped, because setting an existing key
            // replaces its value and would overwrite what was announced above.
            if (key.rfind("trax.", 0) != 0) p.set(key, value);
        }
    }
    p.set("trax.channels", formatList(metadata.channels, {{TRAX_CHANNEL_COLOR, "color"},
                                                          {TRAX_CHANNEL_DEPTH, "depth"},
                                                          {TRAX_CHANNEL_IR, "ir"}}));
    return hello;
}

std::optional<long> parseDecimal(const char* text, long low, long high) {
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so a value left by
    // an earlier call would look like a failure.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // The end pointer must reach the terminator, so "80x" is refused rather than read as 80.
    if (errno != 0 || *end != '\0' || value < low || value > high) return std::nullopt;
    return value;
}

int connectToLocalPort(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        // The wait comes before each retry and not before the first attempt, so 30 attempts sleep
        // at most 29 times.
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
        // Each attempt takes a new socket, since one whose connect failed can't be relied on for
        // another try.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return -1;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

trax_handle* openAndGreet(const trax_metadata* metadata, int input, int output, int ownedSocket, trax_logging log) {
    // Must come before the hello, the first write, which could otherwise end the process if the
    // reader has gone.
    std::signal(SIGPIPE, SIG_IGN);
    auto* server = new trax_handle(*metadata, input, output, ownedSocket, log);
    if (!send(*server, helloOf(*metadata))) {
        // Clean-up frees the handle and closes a socket opened by set-up. Its quit is not written,
        // because the failed hello has already marked the output as broken.
        trax_cleanup(&server);
        return nullptr;
    }
    return server;
}

// The images of a message, one per announced channel, or null when one is not a path.
trax_image_list* decodeImages(const trax_handle& server, const std::vector<std::string>& tokens) {
    // Needs at least as many tokens as there are announced channels; both callers check the count
    // first. Tokens are matched to channels by position, and slots of channels that were not
    // announced stay null. On failure the images decoded so far are released with the list.
    auto* list = new trax_image_list;
    const std::vector<int> channels = channelsInOrder(server.channels);
    for (size_t i = 0; i < channels.size(); ++i) {
        const std::optional<std::string> path = trax_wire::decodeImagePath(tokens[i]);
        if (!path) {
            trax_image_list_release(&list);
            return nullptr;
        }
        list->images[static_cast<size_t>(trax_image_list::slotOf(channels[i]))] =
            new trax_image{TRAX_IMAGE_PATH, *path};
    }
    return list;
}

bool isFiniteRectangle(const trax_wire::Region& region) {
    if (region.kind != trax_wire::RegionKind::Rectangle) return false;
    for (const float v : region.values) {
        // Region parsing already classes any NaN as special, so this test is what stops
        // infinities, as in "1,inf,3,4".
        if (!std::isfinite(v)) return false;
    }
    return true;
}

trax_region* decodeRectangle(const std::string& token) {
    const std::optional<trax_wire::Region> region = trax_wire::parseRegion(token);
    if (!region || !isFiniteRectangle(*region)) return nullptr;
    return new trax_region{TRAX_REGION_RECTANGLE, region->values};
}

int endWithError(trax_handle& server) {
    // Marking the session ended makes later waits and replies fail at once, so the program can't
    // carry on after a message it could not use.
    server.ended = true;
    return TRAX_ERROR;
}

int acceptInitialize(trax_handle& server, const Message& message, trax_image_list** images, trax_region** region) {
    const size_t imageCount = channelsInOrder(server.channels).size();
    // The images come first and the region last: with colour and depth announced, exactly three
    // arguments are expected.
    if (message.arguments.size() != imageCount + 1) return endWithError(server);
    trax_region* rectangle = decodeRectangle(message.arguments.back());
    // The images are decoded only once the region is good. The extra last argument is not read as
    // an image, since decoding stops at the number of channels.
    trax_image_list* list = rectangle ? decodeImages(server, message.arguments) : nullptr;
    if (!list) {
        // The rectangle is null here if it was the part that failed, which the release call
        // accepts.
        trax_region_release(&rectangle);
        return endWithError(server);
    }
    // Outputs are assigned only after both parts have decoded, so a failed call leaves the
    // caller's pointers as they were. An object the caller passed no pointer for is released here.
    if (images) *images = list; else trax_image_list_release(&list);
    if (region) *region = rectangle; else trax_region_release(&rectangle);
    return TRAX_INITIALIZE;
}

int acceptFrame(trax_handle& server, const Message& message, trax_image_list** images) {
    if (message.arguments.size() != channelsInOrder(server.channels).size()) return endWithError(server);
    trax_image_list* list = decodeImages(server, message.arguments);
    if (!list) return endWithError(server);
    if (images) *images = list; else trax_image_list_release(&list);
    return TRAX_FRAME;
}

}  // namespace

trax_handle* trax_server_setup(const trax_metadata* metadata, trax_logging log) {
    if (!metadata) return nullptr;
    if (const char* port = std::getenv("TRAX_SOCKET")) {
        const std::optional<long> number = parseDecimal(port, 1, 65535);
        // A port that is set but not a number from 1 to 65535 makes set-up fail; it does not fall
        // back to the descriptors.
        const int fd = number ? connectToLocalPort(static_cast<int>(*number)) : -1;
        // One socket serves as input, output and owned descriptor, so clean-up closes it once.
        return fd < 0 ? nullptr : openAndGreet(metadata, fd, fd, fd, log);
    }
    const char* inputText = std::getenv("TRAX_IN");
    const char* outputText = std::getenv("TRAX_OUT");
    // An unset variable means descriptor 0 here and 1 below, while one that is set but malformed
    // leaves the optional empty and fails set-up.
    const std::optional<long> input = inputText ? parseDecimal(inputText, 0, INT_MAX) : 0L;
    const std::optional<long> output = outputText ? parseDecimal(outputText, 0, INT_MAX) : 1L;
    if (!input || !output) return nullptr;
    return openAndGreet(metadata, static_cast<int>(*input), static_cast<int>(*output), -1, log);
}

trax_handle* trax_server_setup_file(const trax_metadata* metadata, int input, int output, trax_logging log) {
    if (!metadata || input < 0 || output < 0) return nullptr;
    return openAndGreet(metadata, input, output, -1, log);
}

int trax_server_wait(trax_handle* server, trax_image_list** images, trax_region** region, trax_properties* properties) {
    if (!server || server->ended) return TRAX_ERROR;
    Message message;
    if (server->reader.readMessage(message) != trax_wire::LineReader::Status::Line) return endWithError(*server);
    // The trace shows the message written out again from its parsed form, not the bytes received;
    // a "status" line, for instance, is logged as "state".
    logLine(*server, trax_wire::formatMessage(message));
    if (properties) {
        // Merging happens before the kind and arguments are checked, so the set can change even
        // when the call returns an error. Keys the message does not mention keep their old values.
        for (const auto& [key, value] : message.properties.entries()) properties->entries.set(key, value);
    }
    switch (message.kind) {
        case MessageKind::Initialize: return acceptInitialize(*server, message, images, region);
        case MessageKind::Frame: return acceptFrame(*server, message, images);
        case MessageKind::Quit:
            server->ended = true;
            server->quitReceived = true;
            return TRAX_QUIT;
        case MessageKind::Hello:
        case MessageKind::State: break;
    }
    return endWithError(*server);
}

int trax_server_reply(trax_handle* server, const trax_region* region, const trax_properties* properties) {
    // The type check also guards the four indexed reads below: rectangles made by the create call
    // or decoded from a message hold four values.
    if (!server || server->ended || !region || region->type != TRAX_REGION_RECTANGLE) return TRAX_ERROR;
    for (const float v : region->values) {
        if (!std::isfinite(v)) return TRAX_ERROR;
    }
    Message state;
    state.kind = MessageKind::State;
    state.arguments.push_back(
        trax_wire::formatRectangle(region->values[0], region->values[1], region->values[2], region->values[3]));
    if (properties) state.properties = properties->entries;
    return send(*server, state) ? TRAX_OK : TRAX_ERROR;
}

int trax_cleanup(trax_handle** server) {
    if (!server || !*server) return TRAX_ERROR;
    trax_handle* handle = *server;
    // A session that ended through an error still sends a quit; only one received from the client
    // suppresses it.
    if (!handle->quitReceived) {
        Message quit;
        quit.kind = MessageKind::Quit;
        send(*handle, quit);
    }
    // Closing comes after the quit, which travels over the same socket.
    if (handle->ownedSocket >= 0) ::close(handle->ownedSocket);
    delete handle;
    *server = nullptr;
    return TRAX_OK;
}
