#include "adapters/freerdp/reasons.hpp"

#include <array>

namespace halvex::freerdp {

namespace {

// FreeRDP's last-error values: the error-info codes the server sends, in class 0x0001, and the
// client's connect errors, in class 0x0002. A code missing here is a network failure to the
// caller only when it is of the connect class (see the log reader).
constexpr std::array CODES{
    Code{"ERRINFO_RPC_INITIATED_DISCONNECT", 0x00010001, Cause::SERVER_LOGOFF},
    Code{"ERRINFO_RPC_INITIATED_LOGOFF", 0x00010002, Cause::SERVER_LOGOFF},
    Code{"ERRINFO_IDLE_TIMEOUT", 0x00010003, Cause::SERVER_LOGOFF},
    Code{"ERRINFO_LOGON_TIMEOUT", 0x00010004, Cause::SERVER_LOGOFF},
    // Another connection took the session over: taking it back would fight that person.
    Code{"ERRINFO_DISCONNECTED_BY_OTHER_CONNECTION", 0x00010005, Cause::REMOTE_USER},
    Code{"ERRINFO_OUT_OF_MEMORY", 0x00010006, Cause::SERVER_LOGOFF},
    Code{"ERRINFO_SERVER_DENIED_CONNECTION", 0x00010007, Cause::LOGON_REFUSED},
    Code{"ERRINFO_SERVER_INSUFFICIENT_PRIVILEGES", 0x00010009, Cause::LOGON_REFUSED},
    Code{"ERRINFO_SERVER_FRESH_CREDENTIALS_REQUIRED", 0x0001000A, Cause::LOGON_REFUSED},
    Code{"ERRINFO_RPC_INITIATED_DISCONNECT_BYUSER", 0x0001000B, Cause::REMOTE_USER},
    // What xrdp sends when it stops, and Windows when the session's user logs off.
    Code{"ERRINFO_LOGOFF_BY_USER", 0x0001000C, Cause::SERVER_LOGOFF},
    Code{"ERRCONNECT_PRE_CONNECT_FAILED", 0x00020001, Cause::NETWORK_LOST},
    Code{"ERRCONNECT_CONNECT_UNDEFINED", 0x00020002, Cause::NETWORK_LOST},
    Code{"ERRCONNECT_POST_CONNECT_FAILED", 0x00020003, Cause::NETWORK_LOST},
    Code{"ERRCONNECT_DNS_ERROR", 0x00020004, Cause::NETWORK_LOST},
    Code{"ERRCONNECT_DNS_NAME_NOT_FOUND", 0x00020005, Cause::NETWORK_LOST},
    Code{"ERRCONNECT_CONNECT_FAILED", 0x00020006, Cause::NETWORK_LOST},
    Code{"ERRCONNECT_MCS_CONNECT_INITIAL_ERROR", 0x00020007, Cause::NETWORK_LOST},
    // A certificate only after the client said it did not trust it (the log reader checks).
    Code{"ERRCONNECT_TLS_CONNECT_FAILED", 0x00020008, Cause::NETWORK_LOST},
    Code{"ERRCONNECT_AUTHENTICATION_FAILED", 0x00020009, Cause::LOGON_REFUSED},
    Code{"ERRCONNECT_INSUFFICIENT_PRIVILEGES", 0x0002000A, Cause::LOGON_REFUSED},
    Code{"ERRCONNECT_CONNECT_CANCELLED", 0x0002000B, Cause::LOCAL_CLOSE},
    Code{"ERRCONNECT_SECURITY_NEGO_CONNECT_FAILED", 0x0002000C, Cause::NETWORK_LOST},
    Code{"ERRCONNECT_CONNECT_TRANSPORT_FAILED", 0x0002000D, Cause::NETWORK_LOST},
    Code{"ERRCONNECT_PASSWORD_EXPIRED", 0x0002000E, Cause::LOGON_REFUSED},
    Code{"ERRCONNECT_PASSWORD_CERTAINLY_EXPIRED", 0x0002000F, Cause::LOGON_REFUSED},
    Code{"ERRCONNECT_CLIENT_REVOKED", 0x00020010, Cause::LOGON_REFUSED},
    Code{"ERRCONNECT_KDC_UNREACHABLE", 0x00020011, Cause::NETWORK_LOST},
    Code{"ERRCONNECT_ACCOUNT_DISABLED", 0x00020012, Cause::LOGON_REFUSED},
    Code{"ERRCONNECT_PASSWORD_MUST_CHANGE", 0x00020013, Cause::LOGON_REFUSED},
    Code{"ERRCONNECT_LOGON_FAILURE", 0x00020014, Cause::LOGON_REFUSED},
    Code{"ERRCONNECT_WRONG_PASSWORD", 0x00020015, Cause::LOGON_REFUSED},
    Code{"ERRCONNECT_ACCESS_DENIED", 0x00020016, Cause::LOGON_REFUSED},
    Code{"ERRCONNECT_ACCOUNT_RESTRICTION", 0x00020017, Cause::LOGON_REFUSED},
    Code{"ERRCONNECT_ACCOUNT_LOCKED_OUT", 0x00020018, Cause::LOGON_REFUSED},
    Code{"ERRCONNECT_ACCOUNT_EXPIRED", 0x00020019, Cause::LOGON_REFUSED},
    Code{"ERRCONNECT_LOGON_TYPE_NOT_GRANTED", 0x0002001A, Cause::LOGON_REFUSED},
    Code{"ERRCONNECT_NO_OR_MISSING_CREDENTIALS", 0x0002001B, Cause::LOGON_REFUSED},
};

} // namespace

std::string_view to_text(Cause cause) {
    switch (cause) {
    case Cause::SERVER_LOGOFF:
        return "SERVER_LOGOFF";
    case Cause::NETWORK_LOST:
        return "NETWORK_LOST";
    case Cause::LOCAL_CLOSE:
        return "LOCAL_CLOSE";
    case Cause::REMOTE_USER:
        return "REMOTE_USER";
    case Cause::CERTIFICATE:
        return "CERTIFICATE";
    case Cause::LOGON_REFUSED:
        return "LOGON_REFUSED";
    }
    return "UNKNOWN";
}

int reason_code(Cause cause) {
    switch (cause) {
    case Cause::SERVER_LOGOFF:
        return 3;
    case Cause::NETWORK_LOST:
        return 2308;
    case Cause::LOCAL_CLOSE:
        return 1;
    case Cause::REMOTE_USER:
        return 2;
    case Cause::CERTIFICATE:
        return CERTIFICATE_REASON;
    case Cause::LOGON_REFUSED:
        return 2055;
    }
    return 2308;
}

std::optional<Code> find_code(std::string_view name, std::optional<std::uint32_t> value) {
    for (const Code& code : CODES) {
        if (code.name == name) {
            return code;
        }
    }
    if (value) {
        for (const Code& code : CODES) {
            if (code.value == *value) {
                return code;
            }
        }
    }
    return std::nullopt;
}

std::optional<Cause> cause_of_exit(std::optional<int> status, std::optional<int> signal) {
    if (signal) {
        return std::nullopt; // killed: a crash to the engine, not a disconnect
    }
    if (!status) {
        return std::nullopt;
    }
    const int s = *status;
    // Below 128 the status is the server's error-info code, as in the table's first class.
    if (s == 0) {
        return Cause::LOCAL_CLOSE;
    }
    if (s > 0 && s < 128) {
        if (const auto code = find_code("", 0x00010000u | static_cast<std::uint32_t>(s))) {
            return code->cause;
        }
        return Cause::SERVER_LOGOFF;
    }
    switch (s) {
    case 128: // the options did not parse: a person has to mend them
    case 132: // authentication failure
    case 134: // logon failure
    case 135: // account locked out
    case 144: // insufficient privileges
    case 148: // password expired
        return Cause::LOGON_REFUSED;
    case 145: // connect cancelled (FreeRDP 3 on SIGTERM, too)
        return Cause::LOCAL_CLOSE;
    case 143: // TLS connect failed: a certificate only with the log's lines
    default:
        return Cause::NETWORK_LOST;
    }
}

} // namespace halvex::freerdp
