/*
 * Creates, reads and frees the plain objects that pass between a tracker and the message layer:
 * metadata, property sets, regions and image lists. Callers hold raw pointers, so ownership is by
 * convention: metadata owns its custom properties, and a list owns the images in its slots. The
 * release functions free what the object owns, then the object, then null the caller's pointer.
 * Channel flags become array slots in one place, which the lookup here and the message decoder
 * share.
 */
#include "trax/trax_objects.h"

#include <cmath>

namespace {

std::optional<std::string> optionalText(const char* text) {
    return text ? std::optional<std::string>(text) : std::nullopt;
}

}  // namespace

trax_metadata* trax_metadata_create(int region_formats, int image_formats, int channels, const char* tracker_name,
                                    const char* tracker_description, const char* tracker_family) {
    auto* metadata = new trax_metadata;
    metadata->format_region = region_formats;
    metadata->format_image = image_formats;
    metadata->channels = channels;
    metadata->tracker_name = optionalText(tracker_name);
    metadata->tracker_description = optionalText(tracker_description);
    metadata->tracker_family = optionalText(tracker_family);
    metadata->custom = trax_properties_create();
    return metadata;
}

void trax_metadata_release(trax_metadata** metadata) {
    if (!metadata || !*metadata) return;
    // The custom set is held by a raw pointer, so deleting the metadata alone would leak it.
    trax_properties_release(&(*metadata)->custom);
    delete *metadata;
    *metadata = nullptr;
}

trax_properties* trax_properties_create() {
    return new trax_properties;
}

void trax_properties_release(trax_properties** properties) {
    if (!properties) return;
    delete *properties;
    *properties = nullptr;
}

void trax_properties_set(trax_properties* properties, const char* key, const char* value) {
    if (properties && key && value) properties->entries.set(key, value);
}

void trax_properties_set_float(trax_properties* properties, const char* key, float value) {
    const double finite = std::isfinite(value) ? value : 0.0;
    // The temporary string lives until the end of this statement, long enough for the set to take
    // its text; 0.5 is stored as "0.500000".
    trax_properties_set(properties, key, trax_wire::formatFixed(finite, 6).c_str());
}

const char* trax_properties_get(const trax_properties* properties, const char* key) {
    if (!properties || !key) return nullptr;
    const std::string* value = properties->entries.find(key);
    return value ? value->c_str() : nullptr;
}

trax_region* trax_region_create_rectangle(float x, float y, float width, float height) {
    return new trax_region{TRAX_REGION_RECTANGLE, {x, y, width, height}};
}

void trax_region_release(trax_region** region) {
    if (!region) return;
    delete *region;
    *region = nullptr;
}

int trax_region_get_type(const trax_region* region) {
    return region ? region->type : TRAX_REGION_EMPTY;
}

void trax_region_get_rectangle(const trax_region* region, float* x, float* y, float* width, float* height) {
    const bool rectangle = region && region->type == TRAX_REGION_RECTANGLE;
    float* outputs[] = {x, y, width, height};
    for (size_t i = 0; i < 4; ++i) {
        // Callers may pass null for a number they don't need.
        if (outputs[i]) *outputs[i] = rectangle ? region->values[i] : 0.0f;
    }
}

int trax_image_list::slotOf(int channel) {
    switch (channel) {
        case TRAX_CHANNEL_COLOR: return 0;
        case TRAX_CHANNEL_DEPTH: return 1;
        case TRAX_CHANNEL_IR: return 2;
        // A combination of flags matches no case: colour with depth is 3, which gives -1, and the
        // lookup then returns null.
        default: return -1;
    }
}

std::vector<int> channelsInOrder(int channels) {
    std::vector<int> ordered;
    // The fixed sequence sets the order, not the caller: 5 gives colour, then infrared.
    for (const int channel : {TRAX_CHANNEL_COLOR, TRAX_CHANNEL_DEPTH, TRAX_CHANNEL_IR}) {
        if (channels & channel) ordered.push_back(channel);
    }
    return ordered;
}

trax_image* trax_image_list_get(const trax_image_list* list, int channel) {
    const int slot = trax_image_list::slotOf(channel);
    return list && slot >= 0 ? list->images[static_cast<size_t>(slot)] : nullptr;
}

void trax_image_list_clear(trax_image_list* list) {
    if (!list) return;
    for (trax_image*& image : list->images) {
        delete image;
        // Nulling the slot lets the list be cleared again or released later without deleting an
        // image twice.
        image = nullptr;
    }
}

void trax_image_list_release(trax_image_list** list) {
    if (!list || !*list) return;
    trax_image_list_clear(*list);
    delete *list;
    *list = nullptr;
}

const char* trax_image_get_path(const trax_image* image) {
    return image && image->format == TRAX_IMAGE_PATH ? image->path.c_str() : nullptr;
}
