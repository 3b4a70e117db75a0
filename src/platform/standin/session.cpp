#include "platform/session.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace halvex::platform {
namespace {

// Letters, digits, '.', '_' and '-' only; absent for an empty or any other value.
std::optional<std::string> name_safe(std::string text) {
    const bool safe = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '.' || c == '_' || c == '-';
    });
    return safe ? std::optional(std::move(text)) : std::nullopt;
}

// The audit session the login gave this process; absent when none was set.
std::optional<std::string> audit_session() {
    std::ifstream file("/proc/self/sessionid");
    std::string id;
    if (!(file >> id) || id == "4294967295") { // (unsigned)-1: no login set it
        return std::nullopt;
    }
    return name_safe(id);
}

} // namespace

Result<std::string> current_session_id() {
    if (const char* xdg = std::getenv("XDG_SESSION_ID")) {
        if (auto id = name_safe(xdg)) {
            return *id;
        }
    }
    if (auto id = audit_session()) {
        return *id;
    }
    return std::string("0");
}

ErrorCode allow_set_foreground_window_any() {
    return win_error::SUCCESS;
}

} // namespace halvex::platform
