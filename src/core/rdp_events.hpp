#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace halvex {

inline constexpr std::string_view CHANNEL =
    "Microsoft-Windows-TerminalServices-RDPClient/Operational";

inline constexpr int EVT_CONNECTING = 1024;
inline constexpr int EVT_TRANSPORT_CONNECTED = 1025;
inline constexpr int EVT_DISCONNECTED = 1026;
inline constexpr int EVT_SESSION_CONNECTED = 1027;
inline constexpr int EVT_MULTI_TRANSPORT_INIT = 1102;
inline constexpr int EVT_MULTI_TRANSPORT_OK = 1103;
inline constexpr int EVT_MULTI_TRANSPORT_LOST = 1105;
inline constexpr int EVT_TCP_STATE = 226;
inline constexpr int EVT_SSL_SUPPORT = 1028;

// Events that show the client is (still) trying to connect. The sets and the table are inline
// so that other translation units may use them during their own static initialisation.
inline const std::set<int> ATTEMPT_EVENT_IDS{EVT_CONNECTING, EVT_DISCONNECTED, EVT_SSL_SUPPORT,
                                             EVT_MULTI_TRANSPORT_INIT, EVT_TCP_STATE};
bool is_attempt_event(int event_id);

// The events the event source reads, in the order of its query filter's clauses.
inline constexpr std::array<int, 9> RELEVANT_EVENT_IDS{
    EVT_CONNECTING,           EVT_TRANSPORT_CONNECTED,
    EVT_DISCONNECTED,         EVT_SESSION_CONNECTED,
    EVT_MULTI_TRANSPORT_INIT, EVT_MULTI_TRANSPORT_OK,
    EVT_MULTI_TRANSPORT_LOST, EVT_TCP_STATE,
    EVT_SSL_SUPPORT};

// English description of each known disconnect reason code.
inline const std::map<int, std::string_view> REASON_TEXT{
    {1, "Local disconnection (window closed by user) [observed]"},
    {2, "Remote disconnection by user"},
    {3, "Remote disconnection by server"},
    {260, "DNS name lookup failure"},
    {263, "Connection failed during SSL/security handshake (after 226 RDPClient_SSL) [observed]"},
    {264, "Connection timed out"},
    {267, "Undocumented; observed as first disconnect of a network outage [observed]"},
    {516, "Socket connect failed (0x204) [observed]"},
    {520, "Host not found"},
    {772, "Socket send failed"},
    {1028, "Socket receive failed"},
    {1796, "Timeout"},
    {2055, "Login failed [observed]"},
    {2308, "Socket closed / connection lost [observed]"},
};

// The table's text for a code; absent for an unknown code.
std::optional<std::string_view> reason_text(int code);

enum class ReasonClass { INTENTIONAL, NEEDS_USER, NETWORK };
std::string_view to_text(ReasonClass value);

inline const std::set<int> DEFAULT_INTENTIONAL_REASONS{1, 2};
inline const std::set<int> DEFAULT_NEEDS_USER_REASONS{2055};

// "2308 (0x904): Socket closed / connection lost [observed]"; "unknown" for an absent code.
std::string describe_reason(std::optional<int> code);

ReasonClass classify_reason(std::optional<int> code,
                            const std::set<int>& intentional = DEFAULT_INTENTIONAL_REASONS,
                            const std::set<int>& needs_user = DEFAULT_NEEDS_USER_REASONS);

// Canonical server name: trimmed, lower case, no port, no IPv6 brackets; absent when empty.
std::optional<std::string> normalize_server(const std::optional<std::string>& address);

// A server as an event or the configuration names it: the canonical host (as normalize_server
// gives it) and the port when the name shows one.
struct ServerName {
    std::string host;
    std::optional<int> port;

    bool operator==(const ServerName&) const = default;
};

// The name with its port, if it shows one ("srv01:3390", "[fe80::1]:3390"); absent where
// normalize_server gives absent, and for a bare GUID, which the client writes in place of a
// server in some sessions and which names no server.
std::optional<ServerName> parse_server_name(const std::optional<std::string>& address);

} // namespace halvex
