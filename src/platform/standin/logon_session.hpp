#pragma once

#include <optional>
#include <string>
#include <string_view>

// The stand-in's logon session, one rule for this process (current_session_id) and for any other
// (the process listing), so that both agree on what "this session" is: the kernel's audit session
// that the login set (/proc/<pid>/sessionid), which every process of the login keeps whatever its
// environment (a user unit, `env -i`, cron) and which anyone may read; only where no login set
// one, the login manager's XDG_SESSION_ID from the process's environment; otherwise "0", one
// session for every process of the user (a container or a service, where neither is set). Not
// getsid(): every launched client starts a POSIX session of its own, and so does every terminal's
// shell.
namespace halvex::platform::standin {

// What /proc/<pid>/sessionid holds when no login set an audit session: (unsigned)-1.
inline constexpr std::string_view NO_AUDIT_SESSION = "4294967295";

// The audit session in the text of a sessionid file; absent when the file is missing or no login
// set one.
std::optional<std::string> audit_session_in(std::optional<std::string_view> sessionid);

// `xdg_session_id` is the variable's value, `audit_session` the text of the sessionid file
// (absent when either is missing); the variable counts only without an audit session. A value
// with characters other than letters, digits, '.', '_' and '-' is not taken, so the id can always
// be part of a name.
std::string logon_session(std::optional<std::string_view> xdg_session_id,
                          std::optional<std::string_view> audit_session);

// The value of XDG_SESSION_ID in an environment block as /proc/<pid>/environ holds it
// ("NAME=value" items, each ended by a NUL); absent when it is not there.
std::optional<std::string_view> xdg_session_in(std::string_view environment);

} // namespace halvex::platform::standin
