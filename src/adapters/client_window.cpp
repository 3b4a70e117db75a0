/*
 * Gathers the process's visible, titled windows, then stops at the first one the system lets come
 * to the front; a failed enumeration or no match gives false.
 */
#include "adapters/client_window.hpp"

#include "platform/window.hpp"

#include <vector>

namespace halvex::client_window {

bool focus(std::int64_t pid) {
    const auto windows = platform::enum_windows();
    if (!windows.ok()) {
        return false;
    }
    std::vector<platform::WindowHandle> candidates;
    for (const auto window : windows.value()) {
        if (!platform::is_window_visible(window)) {
            continue;
        }
        const auto owner = platform::get_window_process_id(window);
        // The owner's id is widened rather than pid narrowed, so a pid outside its range matches
        // nothing instead of some other process.
        if (!owner.ok() || static_cast<std::int64_t>(owner.value()) != pid) {
            continue;
        }
        const auto title = platform::get_window_text(window);
        if (title.ok() && !title.value().empty()) {
            candidates.push_back(window);
        }
    }
    for (const auto window : candidates) {
        // SW_RESTORE would also un-maximise a maximised session: only a minimised one is restored.
        if (platform::is_window_minimized(window)) {
            platform::restore_window(window);
        }
        // A refusal moves on to the next candidate; a window restored on the way stays restored.
        if (platform::set_foreground_window(window) == platform::win_error::SUCCESS) {
            return true;
        }
    }
    return false;
}

} // namespace halvex::client_window
