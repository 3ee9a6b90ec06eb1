#pragma once
// Whether an OpenCV window can be shown. OpenCV's window toolkit here is Qt, which aborts the
// process when it cannot reach a display, so every debug view asks first.

// True when DISPLAY or WAYLAND_DISPLAY is set (not empty) and QT_QPA_PLATFORM is not one of
// Qt's headless platforms ("offscreen", "minimal").
bool displayAvailable();
