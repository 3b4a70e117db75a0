#include "platform/window.hpp"

#include "platform/win32/wide_text.hpp"
#include "platform/win32/windows_api.hpp"

namespace halvex::platform {
namespace {

HWND to_hwnd(WindowHandle window) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}

WindowHandle from_hwnd(HWND window) {
    return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(window));
}

// Called by EnumWindows once per window, with the result vector passed through context. Exceptions
// are caught because they must not unwind through the system's code that made the call.
BOOL CALLBACK collect_window(HWND window, LPARAM context) {
    auto* windows = reinterpret_cast<std::vector<WindowHandle>*>(context);
    try {
        windows->push_back(from_hwnd(window));
    } catch (...) {
        return FALSE; // out of memory: EnumWindows then reports the failure
    }
    return TRUE;
}

// Must run directly after the failed call, before another API call changes the last error. The
// fallback keeps a failure without a code from being returned as 0, which means success.
ErrorCode last_error_or(ErrorCode fallback) {
    const DWORD error = ::GetLastError();
    return error != 0 ? error : fallback;
}

} // namespace

Result<std::vector<WindowHandle>> enum_windows() {
    std::vector<WindowHandle> windows;
    ::SetLastError(0);
    if (!::EnumWindows(collect_window, reinterpret_cast<LPARAM>(&windows))) {
        return Failure{last_error_or(win_error::GEN_FAILURE)};
    }
    return windows;
}

bool is_window_visible(WindowHandle window) {
    return ::IsWindowVisible(to_hwnd(window)) != FALSE;
}

bool is_window_minimized(WindowHandle window) {
    return ::IsIconic(to_hwnd(window)) != FALSE;
}

Result<std::string> get_class_name(WindowHandle window) {
    // Class names are at most 256 characters.
    wchar_t name[257] = {};
    // The length leaves out the terminator, and 0 means failure.
    const int length = ::GetClassNameW(to_hwnd(window), name, 257);
    if (length <= 0) {
        return Failure{last_error_or(win_error::INVALID_WINDOW_HANDLE)};
    }
    return win32::to_utf8(std::wstring_view(name, static_cast<std::size_t>(length)));
}

Result<std::uint32_t> get_window_process_id(WindowHandle window) {
    DWORD pid = 0;
    // The return value is the thread id, 0 on failure; the process id arrives through the pointer.
    if (::GetWindowThreadProcessId(to_hwnd(window), &pid) == 0) {
        return Failure{last_error_or(win_error::INVALID_WINDOW_HANDLE)};
    }
    return static_cast<std::uint32_t>(pid);
}

Result<std::string> get_window_text(WindowHandle window) {
    const HWND hwnd = to_hwnd(window);
    // Separates a window that is gone from one that merely has no title.
    if (!::IsWindow(hwnd)) {
        return Failure{win_error::INVALID_WINDOW_HANDLE};
    }
    ::SetLastError(0);
    const int length = ::GetWindowTextLengthW(hwnd);
    // A length of 0 is ambiguous, which is why the last error was cleared first.
    if (length <= 0) {
        // No title, or a failure that the last error tells apart.
        const DWORD error = ::GetLastError();
        if (error != 0) {
            return Failure{error};
        }
        return std::string{};
    }
    // The length is an upper bound; the title may also have changed in between.
    std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
    ::SetLastError(0);
    // The count passed includes the terminator, the count returned does not: for a reported length
    // of 5 the buffer holds 6 and at most 5 are copied.
    const int copied = ::GetWindowTextW(hwnd, title.data(), length + 1);
    if (copied <= 0) {
        const DWORD error = ::GetLastError();
        if (error != 0) {
            return Failure{error};
        }
        return std::string{};
    }
    // Cuts off the terminator slot and whatever a shorter title left unused.
    title.resize(static_cast<std::size_t>(copied));
    return win32::to_utf8(title);
}

ErrorCode post_message(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                       std::intptr_t lparam) {
    if (!::PostMessageW(to_hwnd(window), message, static_cast<WPARAM>(wparam),
                        static_cast<LPARAM>(lparam))) {
        // Success means only that the message was queued, not that the window has handled it.
        return last_error_or(win_error::INVALID_WINDOW_HANDLE);
    }
    return win_error::SUCCESS;
}

ErrorCode restore_window(WindowHandle window) {
    const HWND hwnd = to_hwnd(window);
    // This check supplies the error, since the ShowWindow result below can't.
    if (!::IsWindow(hwnd)) {
        return win_error::INVALID_WINDOW_HANDLE;
    }
    // The result tells whether the window was visible before, not whether the call worked.
    ::ShowWindow(hwnd, SW_RESTORE);
    return win_error::SUCCESS;
}

ErrorCode set_foreground_window(WindowHandle window) {
    const HWND hwnd = to_hwnd(window);
    if (!::IsWindow(hwnd)) {
        return win_error::INVALID_WINDOW_HANDLE;
    }
    ::SetLastError(0);
    if (!::SetForegroundWindow(hwnd)) {
        // Refused by the foreground lock; the system sets no code for that.
        return last_error_or(win_error::ACCESS_DENIED);
    }
    return win_error::SUCCESS;
}

} // namespace halvex::platform
