#pragma once

#include <cstdint>
#include <optional>

namespace halvex::freerdp {

// Brings the top-level X11 window of process `pid` (by its _NET_WM_PID) to the front on the
// display named by DISPLAY: maps and raises it, and asks the window manager to activate it
// (_NET_ACTIVE_WINDOW, as a pager does). True when the process has such a window; absent when
// the display cannot be opened.
std::optional<bool> raise_window(std::int64_t pid);

} // namespace halvex::freerdp
