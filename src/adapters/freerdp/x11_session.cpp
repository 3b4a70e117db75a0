/*
 * Holds a process-wide lock, a display connection and a replaced Xlib error handler together for
 * the length of one session. The window queries run in between and treat a failed request as an
 * empty answer, because windows of other programs can vanish at any moment. The lock is taken
 * before the display is opened and, by member order, released after it is closed.
 */
#include "adapters/freerdp/x11_session.hpp"

#include <X11/Xatom.h>

namespace halvex::freerdp {

namespace {

std::mutex& session_mutex() {
    static std::mutex mutex;
    return mutex;
}

int ignore_errors(Display*, XErrorEvent*) {
    return 0;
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

X11Session::X11Session() : lock_(session_mutex()), display_(XOpenDisplay(nullptr)) {
    if (display_) {
        previous_ = XSetErrorHandler(ignore_errors);
    }
}

X11Session::~X11Session() {
    if (display_) {
        // Errors arrive asynchronously: the sync flushes queued requests and collects their errors
        // while the ignoring handler is still in place.
        XSync(display_.get(), False);
        XSetErrorHandler(previous_);
    }
}

Atom X11Session::atom(const char* name) const {
    return XInternAtom(display_.get(), name, False);
}

// Each top window comes before its own children, so frame A holding client B gives A, B; deeper
// levels are not searched.
std::vector<Window> X11Session::top_windows() const {
    std::vector<Window> windows;
    for (const Window top : children(display_.get(), DefaultRootWindow(display_.get()))) {
        windows.push_back(top);
        for (const Window inner : children(display_.get(), top)) {
            windows.push_back(inner);
        }
    }
    return windows;
}

std::optional<std::int64_t> X11Session::window_pid(Window window) const {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_.get(), window, atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL,
                           &type, &format, &count, &after, &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    std::optional<std::int64_t> pid;
    // A missing property or one of another type fails this test and leaves the pid absent.
    if (type == XA_CARDINAL && format == 32 && count == 1) {
        // Format 32 properties come back as longs whatever the platform's width.
        pid = static_cast<std::int64_t>(*reinterpret_cast<unsigned long*>(data));
    }
    XFree(data);
    return pid;
}

} // namespace halvex::freerdp
