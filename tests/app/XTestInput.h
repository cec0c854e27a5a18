#pragma once

// Pointer clicks and key presses as a user makes them, through the XTest extension of the test's X
// server.

#include <QPoint>
#include <QTest>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

inline void clickAt(Display* display, QPoint point) {
    XTestFakeMotionEvent(display, -1, point.x(), point.y(), CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

// Presses and lets go the key of `keySym`, with Shift where the symbol is not the key's plain one.
inline void pressKey(Display* display, KeySym keySym) {
    const KeyCode code = XKeysymToKeycode(display, keySym);
    const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != keySym;
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
    XFlush(display);
}

// Waits until `window` has the X input focus, where keys go.
inline bool waitForFocus(Display* display, Window window) {
    return QTest::qWaitFor(
        [&] {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(display, &focus, &revert);
            return focus == window;
        },
        30000);
}
