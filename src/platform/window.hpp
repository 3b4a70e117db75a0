#pragma once

#include "platform/result.hpp"

#include <cstdint>
#include <string>
#include <vector>

// Top-level windows, shaped like EnumWindows, IsWindowVisible, GetClassNameW,
// GetWindowThreadProcessId, GetWindowTextW, PostMessageW, ShowWindow and SetForegroundWindow.
namespace halvex::platform {

// An HWND as an integer; it owns nothing.
using WindowHandle = std::uint64_t;

// Window messages posted by the system.
inline constexpr std::uint32_t MESSAGE_CLOSE = 0x0010; // WM_CLOSE

// The class of standard dialog boxes.
inline constexpr const char* DIALOG_CLASS = "#32770";

// EnumWindows: every top-level window, in z-order. Fails when enumeration fails.
Result<std::vector<WindowHandle>> enum_windows();

// IsWindowVisible: false as well for a window that no longer exists.
bool is_window_visible(WindowHandle window);

// IsIconic: whether the window is minimised; false as well for a window that no longer exists.
bool is_window_minimized(WindowHandle window);

// GetClassNameW; fails with INVALID_WINDOW_HANDLE when the window no longer exists.
Result<std::string> get_class_name(WindowHandle window);

// GetWindowThreadProcessId: the owning process id.
Result<std::uint32_t> get_window_process_id(WindowHandle window);

// GetWindowTextW: the title (empty when it has none).
Result<std::string> get_window_text(WindowHandle window);

// PostMessageW: queues the message and returns at once. ACCESS_DENIED when the window's
// program has more rights than this one (UIPI; on the stand-in, one this process may not
// signal).
ErrorCode post_message(WindowHandle window, std::uint32_t message, std::uintptr_t wparam = 0,
                       std::intptr_t lparam = 0);

// ShowWindow(window, SW_RESTORE): a minimised or a maximised window returns to its normal size.
ErrorCode restore_window(WindowHandle window);

// SetForegroundWindow.
ErrorCode set_foreground_window(WindowHandle window);

} // namespace halvex::platform
