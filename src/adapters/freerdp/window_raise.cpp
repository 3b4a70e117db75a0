/*
 * Takes the first window an X11Session lists for the process, raises it over the X connection and
 * then asks the window manager to activate it; the result says that a window was found, not that
 * it gained focus.
 */
#include "adapters/freerdp/window_raise.hpp"

#include "adapters/freerdp/x11_session.hpp"

namespace halvex::freerdp {

std::optional<bool> raise_window(std::int64_t pid) {
    const X11Session session;
    Display* d = session.display();
    if (d == nullptr) {
        return std::nullopt;
    }
    std::optional<Window> found;
    for (const Window window : session.top_windows()) {
        if (session.window_pid(window) == pid) {
            found = window;
            break;
        }
    }
    if (found) {
        XMapRaised(d, *found);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = *found;
        event.xclient.message_type = session.atom("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // from a pager: the user asked for it
        event.xclient.data.l[1] = CurrentTime;
        // Sent to the root with both substructure masks, since a window manager selects those
        // there.
        XSendEvent(d, DefaultRootWindow(d), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    return found.has_value();
}

} // namespace halvex::freerdp
