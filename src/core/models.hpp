#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvex {

enum class HealthState {
    UNKNOWN,
    CONNECTING,
    CONNECTED,
    DISCONNECTED,
    NETWORK_UNAVAILABLE,
    SERVER_UNREACHABLE,
    RECOVERING,
    AUTHENTICATION_REQUIRED,
    RECOVERY_FAILED,
    PAUSED,
    STOPPED,
};

enum class Confidence { CONFIRMED, INFERRED, UNKNOWN };

enum class Phase {
    STOPPED,
    PAUSED,
    MONITORING,
    NATIVE_RECONNECT_WAIT,
    CHECKING,
    WAITING_NETWORK,
    VERIFYING,
    RETRY_WAIT,
    AUTHENTICATION_REQUIRED,
    RECOVERY_FAILED,
};

enum class ClientPhase { UNKNOWN, CONNECTING, TRANSPORT_CONNECTED, CONNECTED, DISCONNECTED };

enum class ActionKind { LAUNCH_CLIENT, CLOSE_CLIENT, NOTIFY };

// The member's own name: what is logged, printed and stored.
// What an owner can ask of a running engine; applied at the start of the next tick.
enum class EngineCommand { START, PAUSE, STOP, RECONNECT };

// The command's word: "start", "pause", "stop", "reconnect".
std::string_view to_text(EngineCommand command);
// The command a word names, if any.
std::optional<EngineCommand> engine_command_from_text(std::string_view word);

std::string_view to_text(HealthState value);
std::string_view to_text(Confidence value);
std::string_view to_text(Phase value);
std::string_view to_text(ClientPhase value);
std::string_view to_text(ActionKind value);

// Reverse of to_text, for values read back from the history; absent for an unknown text.
std::optional<HealthState> health_state_from_text(std::string_view text);
std::optional<Phase> phase_from_text(std::string_view text);
std::optional<ActionKind> action_kind_from_text(std::string_view text);

// Named data items of an event record, in the record's order; names are unique.
using EventData = std::vector<std::pair<std::string, std::string>>;

// Looks up a data item by name.
std::optional<std::string> find_data_item(const EventData& data, std::string_view name);

// One parsed record of the client's operational event channel.
struct RdpEvent {
    std::int64_t record_id = 0;
    int event_id = 0;
    double time = 0.0;
    std::int64_t pid = 0;
    std::optional<std::string> activity_id; // lower case, no braces
    EventData data;

    // The data item "Value".
    std::optional<std::string> value() const;
    // For a disconnect event only: "Value" as a decimal integer, absent when it does not parse.
    std::optional<int> disconnect_reason() const;
    // For a connecting or multi-transport event only: "Value" unchanged.
    std::optional<std::string> server_address() const;

    bool operator==(const RdpEvent&) const = default;
};

// What is known about one running client process of the monitored server.
struct ClientSnapshot {
    std::int64_t pid = 0;
    double create_time = 0.0;
    std::optional<std::string> server;
    ClientPhase phase = ClientPhase::UNKNOWN;
    std::optional<double> last_event_time;
    std::optional<double> last_attempt_time;
    std::optional<double> connected_since;
    std::optional<std::string> session_id;
    std::optional<double> last_disconnect_time;
    std::optional<int> last_disconnect_reason;
    std::optional<bool> tcp_established; // absent = not determined
    std::optional<bool> error_dialog;    // absent = not determined

    ClientSnapshot copy() const { return *this; }

    bool operator==(const ClientSnapshot&) const = default;
};

// Everything the state machine may know for one tick.
struct Observation {
    double now = 0.0;
    std::vector<ClientSnapshot> clients;
    std::vector<ClientSnapshot> exited;
    std::vector<RdpEvent> events;
    std::optional<bool> network_up;       // absent = not determined
    std::optional<bool> server_reachable; // absent = no probe ran in this tick
    std::vector<std::int64_t> unbound_client_pids;

    bool operator==(const Observation&) const = default;
};

// One request of the state machine to the engine.
struct Action {
    ActionKind kind = ActionKind::NOTIFY;
    std::optional<std::int64_t> pid;
    std::string message;

    bool operator==(const Action&) const = default;
};

// One phase change of the state machine; recorded even when old and new phase are equal.
struct Transition {
    double time = 0.0;
    Phase old_phase = Phase::STOPPED;
    Phase new_phase = Phase::STOPPED;
    std::string reason;

    bool operator==(const Transition&) const = default;
};

struct HealthReport {
    HealthState state = HealthState::UNKNOWN;
    Confidence confidence = Confidence::UNKNOWN;
    std::string detail;

    bool operator==(const HealthReport&) const = default;
};

} // namespace halvex
