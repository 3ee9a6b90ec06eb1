#pragma once
// Whether an OpenCV window can be shown. OpenCV's window toolkit here is Qt, which aborts the
// process when it cannot reach a display, so every debug view asks first.
//
// A display counts only where Qt will reach one. Qt starts on the first platform that
// QT_QPA_PLATFORM names (a list "a;b" names fallbacks; ":options" after a name are ignored
// here), xcb when it names none:
// - xcb: the X server that DISPLAY names accepts a connection, on its Unix socket for ":N" and
//   "unix:N", on TCP port 6000 + N for "host:N" (a screen suffix ".S" allowed; a host that has
//   not answered within half a second counts as absent). A malformed DISPLAY names none.
// - wayland (and its variants): the compositor accepts a connection on its socket,
//   $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY ("wayland-0" when unset) or WAYLAND_DISPLAY itself when
//   it is an absolute path.
// - any other platform, Qt's headless "offscreen" and "minimal" first: no display anyone sees.
// A platform that does not reach its display passes on to the next one of the list.

// The answer for this process: judged at the first call, before any window, and kept, so that
// a tracker does not probe on every frame.
bool displayAvailable();

// The same judgement of the environment as it is now, made anew at every call.
bool displayReachable();
