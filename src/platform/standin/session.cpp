#include "platform/session.hpp"

#include "platform/standin/logon_session.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace halvex::platform {

Result<std::string> current_session_id() {
    std::optional<std::string_view> xdg;
    if (const char* value = std::getenv("XDG_SESSION_ID")) {
        xdg = value;
    }
    std::optional<std::string> audit;
    if (std::ifstream file("/proc/self/sessionid"); file) {
        audit = std::string(std::istreambuf_iterator<char>(file), {});
    }
    return standin::logon_session(xdg, audit);
}

ErrorCode allow_set_foreground_window_any() {
    return win_error::SUCCESS;
}

} // namespace halvex::platform
