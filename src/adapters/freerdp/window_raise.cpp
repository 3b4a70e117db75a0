#include "adapters/freerdp/window_raise.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <memory>
#include <mutex>

namespace halvex::freerdp {

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// A window that vanishes while it is read raises BadWindow: passed over, never fatal.
int ignore_errors(Display*, XErrorEvent*) {
    return 0;
}

bool owned_by(Display* display, Window window, Atom pid_atom, std::int64_t pid) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) != Success ||
        data == nullptr) {
        return false;
    }
    const bool owned = type == XA_CARDINAL && format == 32 && count == 1 &&
                       static_cast<std::int64_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
    XFree(data);
    return owned;
}

// The process's window among the root's children, or inside a window manager's frame there.
std::optional<Window> find_window(Display* display, Atom pid_atom, std::int64_t pid) {
    Window root = 0;
    Window parent = 0;
    Window* tops = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &tops, &count) == 0 ||
        tops == nullptr) {
        return std::nullopt;
    }
    const std::unique_ptr<Window, int (*)(void*)> owned_tops(tops, XFree);
    for (unsigned int i = 0; i < count; ++i) {
        if (owned_by(display, tops[i], pid_atom, pid)) {
            return tops[i];
        }
        Window* inner = nullptr;
        unsigned int inner_count = 0;
        if (XQueryTree(display, tops[i], &root, &parent, &inner, &inner_count) == 0 ||
            inner == nullptr) {
            continue;
        }
        const std::unique_ptr<Window, int (*)(void*)> owned_inner(inner, XFree);
        for (unsigned int j = 0; j < inner_count; ++j) {
            if (owned_by(display, inner[j], pid_atom, pid)) {
                return inner[j];
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<bool> raise_window(std::int64_t pid) {
    // Xlib's error handler is the process's; one caller at a time swaps it.
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        return std::nullopt;
    }
    Display* d = display.get();
    const auto previous = XSetErrorHandler(ignore_errors);
    const auto window = find_window(d, XInternAtom(d, "_NET_WM_PID", False), pid);
    if (window) {
        XMapRaised(d, *window);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = *window;
        event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // from a pager: the user asked for it
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, DefaultRootWindow(d), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    XSync(d, False);
    XSetErrorHandler(previous);
    return window.has_value();
}

} // namespace halvex::freerdp
