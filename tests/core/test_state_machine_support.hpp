#pragma once

// Builders shared by the state machine tests.

#include "core/state_machine.hpp"

#include <optional>
#include <string>

// GCC 12 flags designated initializers that leave defaulted members out, which is the point of
// using them for observations here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace halvex::test {

inline RetryPolicy no_jitter() {
    return RetryPolicy({5, 10, 20, 30, 60}, 60.0, 0.0);
}

inline ClientSnapshot client(std::int64_t pid, ClientPhase phase) {
    ClientSnapshot c;
    c.pid = pid;
    c.create_time = 1.0;
    c.server = "srv";
    c.phase = phase;
    return c;
}

// A client whose latest event was a disconnect with this reason at `time`.
inline ClientSnapshot disconnected(std::int64_t pid, std::optional<int> reason, double time) {
    auto c = client(pid, ClientPhase::DISCONNECTED);
    c.last_event_time = time;
    c.last_attempt_time = time;
    c.last_disconnect_time = time;
    c.last_disconnect_reason = reason;
    return c;
}

inline ClientSnapshot connected(std::int64_t pid, double since = 1.0) {
    auto c = client(pid, ClientPhase::CONNECTED);
    c.connected_since = since;
    c.session_id = "2";
    return c;
}

inline RdpEvent disconnect_event(std::int64_t pid, std::optional<int> reason, double time) {
    RdpEvent e;
    e.record_id = static_cast<std::int64_t>(time * 10);
    e.event_id = EVT_DISCONNECTED;
    e.time = time;
    e.pid = pid;
    if (reason) {
        e.data.emplace_back("Value", std::to_string(*reason));
    }
    return e;
}

inline Transition tr(double time, Phase from, Phase to, std::string reason) {
    return Transition{time, from, to, std::move(reason)};
}

inline Action notify(std::string message) {
    return Action{ActionKind::NOTIFY, std::nullopt, std::move(message)};
}

inline Action close_client(std::int64_t pid, std::string phase) {
    return Action{ActionKind::CLOSE_CLIENT, pid,
                  "closing stale disconnected client (phase " + phase + ")"};
}

inline Action launch(int n) {
    return Action{ActionKind::LAUNCH_CLIENT, std::nullopt,
                  "fallback reconnect attempt #" + std::to_string(n)};
}

inline const std::string REASON_2308 = "2308 (0x904): Socket closed / connection lost [observed]";
inline const std::string REASON_1 =
    "1 (0x1): Local disconnection (window closed by user) [observed]";
inline const std::string REASON_2055 = "2055 (0x807): Login failed [observed]";

// Ways to bring a fresh machine into each phase; every one drains the pending results.
// Times: the outage is seen at 100; checks run at 110; a launch is reported at 110.
inline void to_monitoring(RecoveryStateMachine& m) {
    m.start(0);
    m.step(Observation{.now = 0});
}

inline void to_native_wait(RecoveryStateMachine& m) {
    to_monitoring(m);
    m.step(Observation{.now = 100,
                       .clients = {disconnected(10, 2308, 100)},
                       .events = {disconnect_event(10, 2308, 100)}});
}

// CHECKING after the client vanished during the native wait: not a manual recovery.
inline void to_checking(RecoveryStateMachine& m) {
    to_native_wait(m);
    m.step(Observation{.now = 102});
}

inline void to_waiting_network(RecoveryStateMachine& m) {
    to_checking(m);
    m.step(Observation{.now = 110, .network_up = false, .server_reachable = true});
}

// VERIFYING with pid 20 launched and reported.
inline void to_verifying(RecoveryStateMachine& m) {
    to_checking(m);
    m.step(Observation{.now = 110, .network_up = true, .server_reachable = true});
    m.on_launch_result(20, std::nullopt, 110);
    m.step(Observation{.now = 110, .clients = {client(20, ClientPhase::UNKNOWN)}});
}

inline void to_retry_wait(RecoveryStateMachine& m) {
    to_verifying(m);
    m.step(Observation{.now = 120, .exited = {client(20, ClientPhase::UNKNOWN)}});
}

inline void to_auth_required(RecoveryStateMachine& m) {
    to_monitoring(m);
    m.step(Observation{.now = 100,
                       .clients = {disconnected(10, 2055, 100)},
                       .events = {disconnect_event(10, 2055, 100)}});
}

// RECOVERY_FAILED through the "auto reconnect disabled" path; needs auto_reconnect false.
inline void to_recovery_failed(RecoveryStateMachine& m) {
    to_checking(m);
    m.step(Observation{.now = 110, .network_up = true, .server_reachable = true});
}

} // namespace halvex::test
