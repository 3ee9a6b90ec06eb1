/*
 * Runs the server side of a TraX session as a pull loop around one handle. Construction performs
 * the handshake; after that the caller alternates vot_frame, which blocks for the next message,
 * with a report that answers it. The handle doubles as the session state: once it is null,
 * vot_frame returns null, reports do nothing and vot_end is true. Image paths pass through a
 * single member buffer.
 */
#include "vot.h"

#include <cstdlib>
#include <cstring>

vot_region* vot_region_create() {
    return static_cast<vot_region*>(std::calloc(1, sizeof(vot_region)));
}

vot_region* vot_region_copy(const vot_region* region) {
    vot_region* copy = vot_region_create();
    *copy = *region;
    return copy;
}

void vot_region_release(vot_region** region) {
    // Accepting a null region lets the destructor call this even when initialisation failed.
    if (!region || !*region) return;
    std::free(*region);
    *region = nullptr;
}

// Every member has its value before the connection opens (m_pRegion comes first in the
// class, so it cannot take vot_initialize() in the initialiser list).
VOT::VOT() {
    m_pRegion = vot_initialize();
}

VOT::~VOT() {
    vot_quit();
    vot_region_release(&m_pRegion);
}

vot_region* VOT::vot_initialize() {
    m_bInitServed = 0;
    m_pHandle = nullptr;
    trax_metadata* metadata = trax_metadata_create(TRAX_REGION_RECTANGLE, TRAX_IMAGE_PATH, TRAX_CHANNEL_COLOR,
                                                   nullptr, nullptr, nullptr);
    trax_properties_set(metadata->custom, "vot", "cpp");
    m_pHandle = trax_server_setup(metadata, trax_no_log);
    trax_metadata_release(&metadata);
    if (!m_pHandle) return nullptr;

    trax_image_list* images = nullptr;
    trax_region* region = nullptr;
    vot_region* initial = nullptr;
    // A quit, an error or the end of input in place of the initialisation, or an image path
    // too long to keep, leaves nothing to track.
    if (trax_server_wait(m_pHandle, &images, &region, nullptr) == TRAX_INITIALIZE && storeImagePath(images)) {
        // This answers the initialisation message, so the first image from vot_frame needs no
        // report; reports start with the second.
        trax_server_reply(m_pHandle, region, nullptr);
        initial = vot_region_create();
        trax_region_get_rectangle(region, &initial->x, &initial->y, &initial->width, &initial->height);
    } else {
        vot_quit();
    }
    trax_region_release(&region);
    trax_image_list_clear(images);
    trax_image_list_release(&images);
    return initial;
}

// The returned pointer refers to m_szImagePath, so the next frame overwrites it; copy the path to
// keep it longer.
const char* VOT::vot_frame() {
    if (!m_pHandle) return nullptr;
    if (!m_bInitServed) {
        m_bInitServed = 1;
        return m_szImagePath;
    }
    trax_image_list* images = nullptr;
    const bool isFrame = trax_server_wait(m_pHandle, &images, nullptr, nullptr) == TRAX_FRAME;
    // The list is examined only for a frame message; other messages short-circuit to false.
    const bool stored = isFrame && storeImagePath(images);
    trax_image_list_clear(images);
    trax_image_list_release(&images);
    if (!stored) {
        vot_quit();
        return nullptr;
    }
    return m_szImagePath;
}

void VOT::vot_report(vot_region* region) {
    reply(region, nullptr);
}

void VOT::vot_report2(vot_region* region, float confidence) {
    trax_properties* properties = trax_properties_create();
    trax_properties_set_float(properties, "confidence", confidence);
    reply(region, properties);
    trax_properties_release(&properties);
}

bool VOT::vot_end() {
    // A client's quit shows here only after vot_frame has read it.
    return m_pHandle == nullptr;
}

void VOT::vot_quit() {
    // Passing the handle's address lets trax_cleanup null it, so a repeated call does nothing.
    if (m_pHandle) trax_cleanup(&m_pHandle);
}

bool VOT::storeImagePath(const trax_image_list* images) {
    const char* path = trax_image_get_path(trax_image_list_get(images, TRAX_CHANNEL_COLOR));
    if (!path) return false;
    const size_t length = std::strlen(path);
    // The terminator needs a byte too: with 2024 bytes, a 2023-character path fits and a
    // 2024-character one is refused.
    if (length >= sizeof m_szImagePath) return false;
    std::memcpy(m_szImagePath, path, length + 1);
    return true;
}

void VOT::reply(const vot_region* region, const trax_properties* properties) {
    if (!m_pHandle) return;
    trax_region* rectangle = trax_region_create_rectangle(region->x, region->y, region->width, region->height);
    trax_server_reply(m_pHandle, rectangle, properties);
    trax_region_release(&rectangle);
}
