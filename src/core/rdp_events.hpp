#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace halvex {

inline constexpr std::string_view CHANNEL = "Microsoft-Windows-TerminalServices-RDPClient/Operational";

inline constexpr int EVT_CONNECTING = 1024;
inline constexpr int EVT_TRANSPORT_CONNECTED = 1025;
inline constexpr int EVT_DISCONNECTED = 1026;
inline constexpr int EVT_SESSION_CONNECTED = 1027;
inline constexpr int EVT_MULTI_TRANSPORT_INIT = 1102;
inline constexpr int EVT_MULTI_TRANSPORT_OK = 1103;
inline constexpr int EVT_MULTI_TRANSPORT_LOST = 1105;
inline constexpr int EVT_TCP_STATE = 226;
inline constexpr int EVT_SSL_SUPPORT = 1028;

// Events that show the client is (still) trying to connect.
bool is_attempt_event(int event_id);
extern const std::set<int> ATTEMPT_EVENT_IDS;

// The events the event source reads, in the order of its query filter's clauses.
inline constexpr std::array<int, 9> RELEVANT_EVENT_IDS{
    EVT_CONNECTING,         EVT_TRANSPORT_CONNECTED, EVT_DISCONNECTED,
    EVT_SESSION_CONNECTED,  EVT_MULTI_TRANSPORT_INIT, EVT_MULTI_TRANSPORT_OK,
    EVT_MULTI_TRANSPORT_LOST, EVT_TCP_STATE,          EVT_SSL_SUPPORT};

// English description of each known disconnect reason code; absent for an unknown code.
std::optional<std::string_view> reason_text(int code);

enum class ReasonClass { INTENTIONAL, NEEDS_USER, NETWORK };
std::string_view to_text(ReasonClass value);

extern const std::set<int> DEFAULT_INTENTIONAL_REASONS;
extern const std::set<int> DEFAULT_NEEDS_USER_REASONS;

// "2308 (0x904): Socket closed / connection lost [observed]"; "unknown" for an absent code.
std::string describe_reason(std::optional<int> code);

ReasonClass classify_reason(std::optional<int> code,
                            const std::set<int>& intentional = DEFAULT_INTENTIONAL_REASONS,
                            const std::set<int>& needs_user = DEFAULT_NEEDS_USER_REASONS);

// Canonical server name: trimmed, lower case, no port, no IPv6 brackets; absent when empty.
std::optional<std::string> normalize_server(const std::optional<std::string>& address);

} // namespace halvex
