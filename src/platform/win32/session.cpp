#include "platform/session.hpp"

#include "platform/win32/windows_api.hpp"

namespace halvex::platform {

Result<std::string> current_session_id() {
    DWORD session = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) {
        return Failure{::GetLastError()};
    }
    return std::to_string(session);
}

ErrorCode allow_set_foreground_window_any() {
    if (!::AllowSetForegroundWindow(ASFW_ANY)) {
        return ::GetLastError();
    }
    return win_error::SUCCESS;
}

} // namespace halvex::platform
