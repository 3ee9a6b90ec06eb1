#pragma once
// The server (tracker) side of the TraX protocol, version 2, one object: the calls an
// evaluation program makes to announce itself, wait for the client's messages and reply.
//
// The connection is chosen at set-up: TCP to 127.0.0.1 on the port in TRAX_SOCKET when that
// is set, otherwise the file descriptors named in TRAX_IN and TRAX_OUT (standard input and
// output by default); trax_server_setup_file takes any pair of descriptors directly.
//
// Objects handed out by these calls belong to the caller, who gives them back with the
// matching *_release call; every release call takes the address of the pointer, sets it to
// null and accepts a null pointer.

#include "trax/trax_wire.h"

#include <optional>
#include <string>

// Results of trax_server_wait.
constexpr int TRAX_ERROR = -1;
constexpr int TRAX_OK = 0;
constexpr int TRAX_HELLO = 1;
constexpr int TRAX_INITIALIZE = 2;
constexpr int TRAX_FRAME = 3;
constexpr int TRAX_QUIT = 4;
constexpr int TRAX_STATE = 5;

// Image formats (bit flags).
constexpr int TRAX_IMAGE_EMPTY = 0;
constexpr int TRAX_IMAGE_PATH = 1;
constexpr int TRAX_IMAGE_URL = 2;
constexpr int TRAX_IMAGE_MEMORY = 4;
constexpr int TRAX_IMAGE_BUFFER = 8;

// Region formats (bit flags).
constexpr int TRAX_REGION_EMPTY = 0;
constexpr int TRAX_REGION_SPECIAL = 1;
constexpr int TRAX_REGION_RECTANGLE = 2;
constexpr int TRAX_REGION_POLYGON = 4;
constexpr int TRAX_REGION_MASK = 8;

// Image channels (bit flags).
constexpr int TRAX_CHANNEL_COLOR = 1;
constexpr int TRAX_CHANNEL_DEPTH = 2;
constexpr int TRAX_CHANNEL_IR = 4;

struct trax_properties {
    trax_wire::Properties entries;
};

// What the server announces in its hello.
struct trax_metadata {
    int format_region = TRAX_REGION_RECTANGLE;
    int format_image = TRAX_IMAGE_PATH;
    int channels = TRAX_CHANNEL_COLOR;
    std::optional<std::string> tracker_name;
    std::optional<std::string> tracker_description;
    std::optional<std::string> tracker_family;
    trax_properties* custom = nullptr;  // announced as they are; keys without the "trax." prefix
};

struct trax_region;
struct trax_image;
struct trax_image_list;
struct trax_handle;

// Receives every message sent or received, as a protocol line with its '\n', for tracing a session.
typedef void (*trax_logger)(const char* text, int length, void* data);
struct trax_logging {
    trax_logger callback;
    void* data;
};
// No tracing.
extern const trax_logging trax_no_log;

// Metadata; null texts are left out of the hello.
trax_metadata* trax_metadata_create(int region_formats, int image_formats, int channels, const char* tracker_name,
                                    const char* tracker_description, const char* tracker_family);
void trax_metadata_release(trax_metadata** metadata);

trax_properties* trax_properties_create();
void trax_properties_release(trax_properties** properties);
// A key that is not letters, digits, '.' and '_' (at most 64) is not stored.
void trax_properties_set(trax_properties* properties, const char* key, const char* value);
// Written as "%f" would in the C locale; a value that is not finite is stored as 0, since
// a client cannot read NaN or infinity as a number.
void trax_properties_set_float(trax_properties* properties, const char* key, float value);
// The value of key, or null; valid until the set is changed or released.
const char* trax_properties_get(const trax_properties* properties, const char* key);

trax_region* trax_region_create_rectangle(float x, float y, float width, float height);
void trax_region_release(trax_region** region);
int trax_region_get_type(const trax_region* region);
// x, y, width and height of a rectangle region; all four 0 for any other region.
void trax_region_get_rectangle(const trax_region* region, float* x, float* y, float* width, float* height);

// The images of one message, one per channel.
trax_image* trax_image_list_get(const trax_image_list* list, int channel);
// Releases the images in the list (the list itself stays).
void trax_image_list_clear(trax_image_list* list);
// Releases the list with any images left in it.
void trax_image_list_release(trax_image_list** list);
// The file path of a path image (no URI scheme), or null for an image of another format.
const char* trax_image_get_path(const trax_image* image);

// Opens the connection from the environment and sends the hello. Null when the connection
// cannot be opened or the hello cannot be sent. Ignores SIGPIPE for the whole process, so
// a client that went away shows as a failed write instead of ending the program.
trax_handle* trax_server_setup(const trax_metadata* metadata, trax_logging log);
// The same over the given descriptors, which stay the caller's (they are not closed).
trax_handle* trax_server_setup_file(const trax_metadata* metadata, int input, int output, trax_logging log);

// Waits for the client's next message and returns its kind. TRAX_INITIALIZE sets *images and
// *region, TRAX_FRAME sets *images, to new objects the caller releases; the message's
// properties are added to properties when it is not null. TRAX_ERROR on end of input, on a
// message a client must not send (hello, state), on a wrong argument count, an image the
// server did not announce, or a region that is not a rectangle of finite numbers. After a
// quit or an error every later wait returns TRAX_ERROR again.
int trax_server_wait(trax_handle* server, trax_image_list** images, trax_region** region, trax_properties* properties);

// Replies with a state message: the region (a rectangle of finite numbers, else nothing is
// sent) and the properties, which may be null. TRAX_ERROR when nothing could be sent.
int trax_server_reply(trax_handle* server, const trax_region* region, const trax_properties* properties);

// Ends the session: sends quit unless the client's quit ended it, closes a socket the
// server opened itself, releases the handle and sets *server to null.
int trax_cleanup(trax_handle** server);
