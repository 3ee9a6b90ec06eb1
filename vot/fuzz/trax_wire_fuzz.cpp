// Feeds arbitrary bytes to the TraX layer as a client would send them:
//  - every line through the message parser, and what it parses through the writer and back,
//    which must give the same message;
//  - every token through the region and image-path decoders, and decoded rectangles and
//    paths through their writers and back;
//  - the whole input as a session to a server, which answers what it accepts.

#include "trax/trax_server.h"
#include "trax/trax_wire.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

bool sameMessage(const trax_wire::Message& a, const trax_wire::Message& b) {
    return a.kind == b.kind && a.arguments == b.arguments && a.properties.entries() == b.properties.entries();
}

void checkToken(const std::string& token) {
    if (const auto region = trax_wire::parseRegion(token)) {
        const std::vector<float>& v = region->values;
        const bool finite = std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
        if (region->kind == trax_wire::RegionKind::Rectangle && finite) {
            const auto again = trax_wire::parseRegion(trax_wire::formatRectangle(v[0], v[1], v[2], v[3]));
            require(again && again->kind == trax_wire::RegionKind::Rectangle);
        }
    }
    if (const auto path = trax_wire::decodeImagePath(token)) {
        require(trax_wire::decodeImagePath(trax_wire::encodeImagePath(*path)) == *path);
    }
}

void checkLine(std::string_view line) {
    const auto message = trax_wire::parseMessage(line);
    if (!message) return;
    const std::string written = trax_wire::formatMessage(*message);
    require(written.find('\n') == written.size() - 1);
    const auto again = trax_wire::parseMessage(std::string_view(written).substr(0, written.size() - 1));
    require(again && sameMessage(*message, *again));
    for (const std::string& argument : message->arguments) checkToken(argument);
}

// The client's bytes come from an in-memory file rather than a pipe: a pipe may hold as
// little as a page or two (on a machine short of pipe memory), and writing more into it
// before the server reads would block for ever.
void serveSession(const uint8_t* data, size_t size) {
    static const int sink = ::open("/dev/null", O_WRONLY);
    const int input = ::memfd_create("trax_session", MFD_CLOEXEC);
    require(input >= 0);
    require(::write(input, data, size) == static_cast<ssize_t>(size));
    require(::lseek(input, 0, SEEK_SET) == 0);

    trax_metadata* metadata = trax_metadata_create(TRAX_REGION_RECTANGLE, TRAX_IMAGE_PATH, TRAX_CHANNEL_COLOR,
                                                   nullptr, nullptr, nullptr);
    trax_properties_set(metadata->custom, "vot", "cpp");
    trax_handle* server = trax_server_setup_file(metadata, input, sink, trax_no_log);
    trax_metadata_release(&metadata);
    while (true) {
        trax_image_list* images = nullptr;
        trax_region* region = nullptr;
        trax_properties* properties = trax_properties_create();
        const int kind = trax_server_wait(server, &images, &region, properties);
        if (kind == TRAX_INITIALIZE || kind == TRAX_FRAME) {
            require(trax_image_get_path(trax_image_list_get(images, TRAX_CHANNEL_COLOR)) != nullptr);
            trax_region* reply = region ? region : trax_region_create_rectangle(0, 0, 0, 0);
            trax_properties_set_float(properties, "confidence", 0.5f);
            require(trax_server_reply(server, reply, properties) == TRAX_OK);
            if (reply != region) trax_region_release(&reply);
        }
        trax_image_list_release(&images);
        trax_region_release(&region);
        trax_properties_release(&properties);
        if (kind != TRAX_INITIALIZE && kind != TRAX_FRAME) break;
    }
    trax_cleanup(&server);
    ::close(input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= bytes.size()) {
        const size_t end = std::min(bytes.find('\n', start), bytes.size());
        checkLine(bytes.substr(start, end - start));
        checkToken(std::string(bytes.substr(start, end - start)));
        start = end + 1;
    }
    serveSession(data, size);
    return 0;
}
