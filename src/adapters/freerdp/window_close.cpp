#include "adapters/freerdp/window_close.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <memory>
#include <mutex>
#include <vector>

namespace halvex::freerdp {

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// A window that vanishes while it is read raises BadWindow: passed over, never fatal.
int ignore_errors(Display*, XErrorEvent*) {
    return 0;
}

std::optional<unsigned long> window_pid(Display* display, Window window, Atom pid_atom) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    std::optional<unsigned long> pid;
    if (type == XA_CARDINAL && format == 32 && count == 1) {
        pid = *reinterpret_cast<unsigned long*>(data);
    }
    XFree(data);
    return pid;
}

bool takes_delete(Display* display, Window window, Atom delete_atom) {
    Atom* protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(display, window, &protocols, &count) == 0) {
        return false;
    }
    bool found = false;
    for (int i = 0; i < count; ++i) {
        found = found || protocols[i] == delete_atom;
    }
    XFree(protocols);
    return found;
}

std::vector<Window> children(Display* display, Window parent) {
    Window root = 0;
    Window up = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;
    if (XQueryTree(display, parent, &root, &up, &list, &count) != 0 && list != nullptr) {
        result.assign(list, list + count);
        XFree(list);
    }
    return result;
}

} // namespace

std::optional<int> request_window_close(std::int64_t pid) {
    // Xlib's error handler is the process's; one caller at a time swaps it.
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        return std::nullopt;
    }
    const auto previous = XSetErrorHandler(ignore_errors);
    Display* d = display.get();
    const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    const Atom protocols_atom = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom delete_atom = XInternAtom(d, "WM_DELETE_WINDOW", False);
    int asked = 0;
    // The client's window is a child of the root, or of a window manager's frame there.
    std::vector<Window> candidates;
    for (const Window top : children(d, DefaultRootWindow(d))) {
        candidates.push_back(top);
        for (const Window inner : children(d, top)) {
            candidates.push_back(inner);
        }
    }
    for (const Window window : candidates) {
        const auto owner = window_pid(d, window, pid_atom);
        if (!owner || static_cast<std::int64_t>(*owner) != pid ||
            !takes_delete(d, window, delete_atom)) {
            continue;
        }
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols_atom;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(delete_atom);
        event.xclient.data.l[1] = CurrentTime;
        if (XSendEvent(d, window, False, NoEventMask, &event) != 0) {
            ++asked;
        }
    }
    XSync(d, False);
    XSetErrorHandler(previous);
    return asked;
}

} // namespace halvex::freerdp
