#pragma once

#include <optional>
#include <string>
#include <vector>

namespace halvex::sim {

struct ClientTarget {
    // The address as the user gave it (what the client logs as "Value"), e.g. "srv01:3390".
    std::string address;
    std::string host;
    int port = 3389;
};

// How the simulated client paces itself; tests shorten every period.
struct ClientTimings {
    int reconnect_attempts = 3;
    double reconnect_interval_s = 5.0;
    double connect_timeout_s = 5.0;
    double poll_interval_s = 0.1;
    // Reason code written when an established session is lost.
    int loss_reason = 2308;
    // A hung client: WM_CLOSE is taken and ignored, so only termination ends it.
    bool ignores_close = false;
};

// "srv01", "srv01:3390", "[fe80::1]:3390" or a bare IPv6 address; absent when unusable.
std::optional<ClientTarget> parse_address(const std::string& address);

// The target of a command line: "/v:address" or the path of an .rdp file ("full address:s:…",
// optionally "server port:i:…"; UTF-8 or UTF-16LE with its byte-order mark).
// Throws std::invalid_argument with a message for the user.
ClientTarget parse_command_line(const std::vector<std::string>& arguments);

// Timings from HALVEX_SIM_RECONNECT_ATTEMPTS, HALVEX_SIM_RECONNECT_INTERVAL_S,
// HALVEX_SIM_CONNECT_TIMEOUT_S, HALVEX_SIM_POLL_S, HALVEX_SIM_LOSS_REASON and
// HALVEX_SIM_IGNORE_CLOSE; a malformed value
// throws std::invalid_argument.
ClientTimings timings_from_environment();

} // namespace halvex::sim
