#pragma once

// Pointer clicks as a user makes them, through the XTest extension of the test's X server.

#include <QPoint>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

inline void clickAt(Display* display, QPoint point) {
    XTestFakeMotionEvent(display, -1, point.x(), point.y(), CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}
