#pragma once

#include <cstdint>
#include <optional>

namespace halvex::freerdp {

// Asks each top-level X11 window of process `pid` (by its _NET_WM_PID) that takes part in
// WM_DELETE_WINDOW to close, as a window manager's close button does, on the display named by
// DISPLAY. The number of windows asked; absent when the display cannot be opened.
std::optional<int> request_window_close(std::int64_t pid);

} // namespace halvex::freerdp
