#pragma once
// The evaluation program's side of a TraX session: one connection to the client that drives
// it (the VOT toolkit), with the small region record the frame loop keeps its box in.
//
// The connection opens as soon as the object is built: the hello goes out, the client's
// initialisation message is read, its image path kept and its region echoed back at once.
// vot_frame then hands out the initialisation image first and the image of each frame
// message after it; any other message ends the session.

#include "trax/trax_server.h"

// An axis-aligned rectangle in image pixels; malloc'd, given back with vot_region_release.
struct vot_region {
    float x;
    float y;
    float width;
    float height;
};

vot_region* vot_region_create();
vot_region* vot_region_copy(const vot_region* region);
// Frees *region (if set) and sets it to null.
void vot_region_release(vot_region** region);

class VOT {
public:
    VOT();
    ~VOT();
    VOT(const VOT&) = delete;
    VOT& operator=(const VOT&) = delete;

    // Opens the connection and reads the initialisation; the initial region, or null when
    // there is no session to serve (no connection, or a first message that is not a usable
    // initialisation: the connection is then closed again).
    vot_region* vot_initialize();
    // The next image path: the initialisation image first, then one per frame message.
    // Null once the session is over.
    const char* vot_frame();
    // Replies to the current message with the rectangle; vot_report2 adds "confidence".
    void vot_report(vot_region* region);
    void vot_report2(vot_region* region, float confidence);
    // True when no connection is open.
    bool vot_end();
    // Closes the connection if one is open.
    void vot_quit();

    vot_region* m_pRegion = nullptr;  // the initial region, set by the constructor

private:
    // Keeps the colour image's path; false when the message has none or it does not fit.
    bool storeImagePath(const trax_image_list* images);
    void reply(const vot_region* region, const trax_properties* properties);

    int m_bInitServed = 0;  // whether vot_frame has handed out the initialisation image yet
    trax_handle* m_pHandle = nullptr;
    char m_szImagePath[2024] = {};
};
