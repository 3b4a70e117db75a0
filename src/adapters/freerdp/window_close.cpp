/*
 * Sends a WM_DELETE_WINDOW client message to the windows of one process that accept it, drawn from
 * an X11Session, whose destructor syncs the connection so that the messages have left before the
 * caller gets the count.
 */
#include "adapters/freerdp/window_close.hpp"

#include "adapters/freerdp/x11_session.hpp"

namespace halvex::freerdp {

namespace {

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

} // namespace

std::optional<int> request_window_close(std::int64_t pid) {
    const X11Session session;
    Display* d = session.display();
    if (d == nullptr) {
        return std::nullopt;
    }
    const Atom protocols_atom = session.atom("WM_PROTOCOLS");
    const Atom delete_atom = session.atom("WM_DELETE_WINDOW");
    int asked = 0;
    for (const Window window : session.top_windows()) {
        // A window with no readable id gives an empty optional, which differs from every pid, so
        // it is skipped.
        if (session.window_pid(window) != pid || !takes_delete(d, window, delete_atom)) {
            continue;
        }
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols_atom;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(delete_atom);
        event.xclient.data.l[1] = CurrentTime;
        // Nonzero means the event went out, not that the window closed; a dialog may still keep it
        // open.
        if (XSendEvent(d, window, False, NoEventMask, &event) != 0) {
            ++asked;
        }
    }
    return asked;
}

} // namespace halvex::freerdp
