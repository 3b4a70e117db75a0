#pragma once

#include "platform/result.hpp"

#include <string>

// The user's logon session: the same user logged on at the console and over Remote Desktop
// has two, and per-session things (the single-instance mutex and local server) must not meet.
namespace halvex::platform {

// ProcessIdToSessionId(GetCurrentProcessId()), as decimal text ("1").
//
// The stand-in takes the kernel's audit session of the login (/proc/self/sessionid), which every
// process of the login keeps, whatever its environment; where no login set one, the login
// manager's XDG_SESSION_ID (tests set it to stand for a second session); otherwise "0", one
// session for every process of the user. A value with characters other than letters, digits,
// '.', '_' and '-' is not taken, so the id can always be part of a name.
Result<std::string> current_session_id();

// AllowSetForegroundWindow(ASFW_ANY): the process about to ask another one to come to the
// front passes on its right to take the foreground, which it holds while the user has just
// started it. The stand-in has no foreground lock, so there is nothing to pass on.
ErrorCode allow_set_foreground_window_any();

} // namespace halvex::platform
