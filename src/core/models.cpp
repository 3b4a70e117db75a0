#include "core/models.hpp"

#include "core/rdp_events.hpp"

#include <array>
#include <cctype>
#include <charconv>

namespace halvex {

namespace {

// A value outside the table gives an empty view instead of reading past the end; a negative one
// turns into a huge index and fails the same test.
template <typename Enum, std::size_t N>
std::string_view lookup(const std::array<std::string_view, N>& names, Enum value) {
    const auto index = static_cast<std::size_t>(value);
    return index < N ? names[index] : std::string_view{};
}

// The match is exact, including case, and the position found is cast back to the enum.
template <typename Enum, std::size_t N>
std::optional<Enum> reverse_lookup(const std::array<std::string_view, N>& names,
                                   std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == text) {
            return static_cast<Enum>(i);
        }
    }
    return std::nullopt;
}

// Names must stand in the order of the enumerators' values, here and in the tables below: an
// enumerator inserted without its name would shift the text of those after it. The views refer to
// string literals, so callers may keep what to_text returns.
constexpr std::array<std::string_view, 11> HEALTH_NAMES{"UNKNOWN",
                                                        "CONNECTING",
                                                        "CONNECTED",
                                                        "DISCONNECTED",
                                                        "NETWORK_UNAVAILABLE",
                                                        "SERVER_UNREACHABLE",
                                                        "RECOVERING",
                                                        "AUTHENTICATION_REQUIRED",
                                                        "RECOVERY_FAILED",
                                                        "PAUSED",
                                                        "STOPPED"};
constexpr std::array<std::string_view, 3> CONFIDENCE_NAMES{"CONFIRMED", "INFERRED", "UNKNOWN"};
constexpr std::array<std::string_view, 10> PHASE_NAMES{
    "STOPPED",         "PAUSED",    "MONITORING", "NATIVE_RECONNECT_WAIT",   "CHECKING",
    "WAITING_NETWORK", "VERIFYING", "RETRY_WAIT", "AUTHENTICATION_REQUIRED", "RECOVERY_FAILED"};
constexpr std::array<std::string_view, 5> CLIENT_PHASE_NAMES{
    "UNKNOWN", "CONNECTING", "TRANSPORT_CONNECTED", "CONNECTED", "DISCONNECTED"};
constexpr std::array<std::string_view, 3> ACTION_NAMES{"LAUNCH_CLIENT", "CLOSE_CLIENT", "NOTIFY"};

// The cast matters because std::isspace is undefined for negative char values other than EOF.
bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

std::string_view to_text(HealthState value) {
    return lookup(HEALTH_NAMES, value);
}
std::string_view to_text(Confidence value) {
    return lookup(CONFIDENCE_NAMES, value);
}
std::string_view to_text(Phase value) {
    return lookup(PHASE_NAMES, value);
}
std::string_view to_text(ClientPhase value) {
    return lookup(CLIENT_PHASE_NAMES, value);
}
std::string_view to_text(ActionKind value) {
    return lookup(ACTION_NAMES, value);
}

std::optional<HealthState> health_state_from_text(std::string_view text) {
    return reverse_lookup<HealthState>(HEALTH_NAMES, text);
}
std::optional<Phase> phase_from_text(std::string_view text) {
    return reverse_lookup<Phase>(PHASE_NAMES, text);
}
std::optional<ActionKind> action_kind_from_text(std::string_view text) {
    return reverse_lookup<ActionKind>(ACTION_NAMES, text);
}

// With duplicate names the first item wins. An item that is present but empty gives an empty
// string, which differs from an absent one.
std::optional<std::string> find_data_item(const EventData& data, std::string_view name) {
    for (const auto& [key, item] : data) {
        if (key == name) {
            return item;
        }
    }
    return std::nullopt;
}

std::optional<std::string> RdpEvent::value() const {
    return find_data_item(data, "Value");
}

// " +2308 " is trimmed to "+2308", loses its sign and yields 2308.
std::optional<int> RdpEvent::disconnect_reason() const {
    if (event_id != EVT_DISCONNECTED) {
        return std::nullopt;
    }
    const auto text = value();
    if (!text) {
        return std::nullopt;
    }
    std::string_view digits = *text;
    while (!digits.empty() && is_space(digits.front())) {
        digits.remove_prefix(1);
    }
    while (!digits.empty() && is_space(digits.back())) {
        digits.remove_suffix(1);
    }
    // A leading '+' is a valid decimal sign; from_chars does not take it.
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-' && digits[1] != '+') {
        // The sign is dropped only when no second sign follows; otherwise "+-5" would be read as
        // -5 instead of being rejected.
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    int parsed = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    // The end test rejects text that is only partly a number: "0x904" parses as 0 and stops at the
    // x. The error test covers text without digits and values too large for int.
    if (error != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return parsed;
}

// In a disconnect event the same item is read as the reason code, so the id check keeps that
// number from passing as an address.
std::optional<std::string> RdpEvent::server_address() const {
    if (event_id != EVT_CONNECTING && event_id != EVT_MULTI_TRANSPORT_INIT) {
        return std::nullopt;
    }
    return value();
}

std::string_view to_text(EngineCommand command) {
    switch (command) {
    case EngineCommand::START:
        return "start";
    case EngineCommand::PAUSE:
        return "pause";
    case EngineCommand::STOP:
        return "stop";
    case EngineCommand::RECONNECT:
        return "reconnect";
    }
    return "start";
}

std::optional<EngineCommand> engine_command_from_text(std::string_view word) {
    for (const auto command : {EngineCommand::START, EngineCommand::PAUSE, EngineCommand::STOP,
                               EngineCommand::RECONNECT}) {
        if (to_text(command) == word) {
            return command;
        }
    }
    return std::nullopt;
}

} // namespace halvex
