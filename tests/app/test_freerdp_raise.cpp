// Bringing a FreeRDP client's window to the front, on the fixture's X display: the window of the
// asked process goes on top, and a process without a window is told apart from a missing display.
#include "adapters/freerdp/window_raise.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace halvex::freerdp {
namespace {

// A top-level window that claims to belong to `pid`.
Window make_window(Display* display, long pid) {
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 120, 80, 0, 0, 0);
    const unsigned long value = static_cast<unsigned long>(pid);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    XMapWindow(display, window);
    return window;
}

// The topmost of the two, by the root's stacking order (bottom first).
Window topmost(Display* display, Window a, Window b) {
    Window root = 0;
    Window parent = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &list, &count);
    Window top = 0;
    for (unsigned int i = 0; i < count; ++i) {
        if (list[i] == a || list[i] == b) {
            top = list[i];
        }
    }
    XFree(list);
    return top;
}

TEST(RaiseWindow, BringsTheProcesssWindowOnTop) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // Ids no process of this machine needs to have: only the property is matched.
    const Window client = make_window(display, 4000001);
    const Window other = make_window(display, 4000002); // mapped last: on top
    XSync(display, False);
    ASSERT_EQ(topmost(display, client, other), other);

    EXPECT_EQ(raise_window(4000001), true);
    XSync(display, False);
    EXPECT_EQ(topmost(display, client, other), client);
    EXPECT_EQ(raise_window(4000003), false);

    XDestroyWindow(display, client);
    XDestroyWindow(display, other);
    XCloseDisplay(display);

    const std::string shown = std::getenv("DISPLAY");
    ::unsetenv("DISPLAY");
    EXPECT_EQ(raise_window(4000001), std::nullopt);
    ::setenv("DISPLAY", shown.c_str(), 1);
}

} // namespace
} // namespace halvex::freerdp
