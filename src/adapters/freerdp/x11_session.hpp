#pragma once

#include <X11/Xlib.h>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace halvex::freerdp {

// One connection to the display named by DISPLAY, with Xlib's error handler swapped for one
// that passes over a window which vanishes while it is read (BadWindow). The handler is the
// process's, so one session at a time: a second waits for the first to end.
class X11Session {
public:
    X11Session();
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    // Null when the display cannot be opened.
    Display* display() const { return display_.get(); }
    Atom atom(const char* name) const;
    // The windows that may be a client's own: the root's children, and their children (a window
    // manager's frame holds the client's window).
    std::vector<Window> top_windows() const;
    // The window's _NET_WM_PID; absent when it has none or is gone.
    std::optional<std::int64_t> window_pid(Window window) const;

private:
    struct DisplayCloser {
        void operator()(Display* display) const { XCloseDisplay(display); }
    };

    std::unique_lock<std::mutex> lock_;
    std::unique_ptr<Display, DisplayCloser> display_;
    XErrorHandler previous_ = nullptr;
};

} // namespace halvex::freerdp
