#pragma once
// The layouts behind the opaque region and image handles of trax_server.h, shared by the
// layer's own sources only.

#include "trax/trax_server.h"

#include <array>
#include <string>
#include <vector>

struct trax_region {
    int type = TRAX_REGION_EMPTY;
    std::vector<float> values;
};

struct trax_image {
    int format = TRAX_IMAGE_EMPTY;
    std::string path;
};

struct trax_image_list {
    std::array<trax_image*, 3> images{};  // colour, depth, infrared

    // Slot of a channel flag, or -1 for anything but a single known channel.
    static int slotOf(int channel);
};

// The channel flags of a channel set, in the order their images travel in a message.
std::vector<int> channelsInOrder(int channels);
