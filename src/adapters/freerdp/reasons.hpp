#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// What FreeRDP reports when a connection ends, turned into the disconnect reasons the engine
// already knows. The one table of FreeRDP's codes; the log reader and the exit status use it.
namespace halvex::freerdp {

enum class Cause {
    SERVER_LOGOFF, // the server ended or logged off the session
    NETWORK_LOST,  // the connection or the connect failed on the way
    LOCAL_CLOSE,   // the user closed the client here
    REMOTE_USER,   // a person on the server's side disconnected the session on purpose
    CERTIFICATE,   // the server's certificate was not trusted: a person must decide
    LOGON_REFUSED, // the account, its password or the options were refused
};
std::string_view to_text(Cause cause);

// The disconnect reason for a FreeRDP cause, of the codes the engine's reason table knows:
// 3 (remote disconnection by server), 2308 (connection lost), 1 (local disconnection), 2
// (remote disconnection by user), 2055 (login failed), and CERTIFICATE_REASON.
int reason_code(Cause cause);

// FreeRDP's own last-error value of a rejected certificate (ERRCONNECT_TLS_CONNECT_FAILED);
// the Windows client has no disconnect code for it: it shows a dialog instead.
inline constexpr int CERTIFICATE_REASON = 0x00020008;

// A FreeRDP last-error name as it logs it ("ERRINFO_LOGOFF_BY_USER",
// "ERRCONNECT_CONNECT_TRANSPORT_FAILED") and its value ([0x0001000C]), and what it means.
struct Code {
    std::string_view name;
    std::uint32_t value;
    Cause cause;
};

// By name first (the names stay from one FreeRDP version to the next), else by value; absent
// for a code the table does not hold.
std::optional<Code> find_code(std::string_view name, std::optional<std::uint32_t> value);

// What an exit status of xfreerdp says when the log said nothing: absent for the codes that
// tell nothing of a cause. `signal` is the number of the signal that ended the process.
std::optional<Cause> cause_of_exit(std::optional<int> status, std::optional<int> signal);

} // namespace halvex::freerdp
