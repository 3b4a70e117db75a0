// The transition table, walked row by row: the trigger, then the exact reason, actions,
// counters and health that result.

#include "test_state_machine_support.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace halvex {
namespace {

using namespace halvex::test;
using P = Phase;
using CP = ClientPhase;

// What a row pins of the open incident. The defaults describe a first incident before any launch,
// so IncidentExpect{1, LOST} also demands zero attempts and zero failures. An id of 2 proves that
// a new incident was opened instead of the old one being continued.
struct IncidentExpect {
    int id = 1;
    std::string cause;
    int attempts = 0;
    int failures = 0;
};

// One scenario. tune edits the policy before the machine is built, setup drives the machine to the
// starting phase, and trigger returns the one StepResult that is compared. A command issued last
// in setup, with no step after it, still shows its transition in that result.
struct Row {
    std::string name;
    std::function<void(RecoveryPolicy&)> tune;
    std::function<void(RecoveryStateMachine&)> setup;
    std::function<StepResult(RecoveryStateMachine&)> trigger;
    Phase phase;
    std::vector<Transition> transitions;
    std::vector<Action> actions;
    // Left empty, the row demands that no incident is open afterwards, not that the incident goes
    // unchecked.
    std::optional<IncidentExpect> incident;
    Stats stats; // only the four counts are compared
    HealthState health;
    bool user_closed = false;
};

// Cause of the incident that the setups behind a 2308 outage leave open. Rows that keep this
// incident compare the whole text, which shows that a later event has not overwritten the original
// cause.
const std::string LOST = "connection lost (" + REASON_2308 + ")";

// Arguments run in the order incidents, launches, native recoveries, fallback recoveries, so
// counts(1, 1) means one incident and one launch with no recovery yet. The time fields keep their
// defaults because the table does not look at them.
Stats counts(int incidents, int attempts = 0, int native = 0, int fallback = 0) {
    Stats s;
    s.incidents = incidents;
    s.reconnect_attempts = attempts;
    s.native_recoveries = native;
    s.fallback_recoveries = fallback;
    return s;
}

// Leaves the default policy in place. Rows need a callable here because the test calls tune
// without checking it for empty.
void keep(RecoveryPolicy&) {}
void auto_off(RecoveryPolicy& p) {
    p.auto_reconnect = false;
}

// Wraps a single step as a trigger. The observation is captured by value because the lambda runs
// after rows() has returned; a captured reference to the parameter would dangle by then.
std::function<StepResult(RecoveryStateMachine&)> observe(Observation obs) {
    return [obs](RecoveryStateMachine& m) { return m.step(obs); };
}

// A connected client confirms the session in every recovery phase.
Row confirmed(std::string name, std::function<void(RecoveryPolicy&)> tune,
              std::function<void(RecoveryStateMachine&)> setup, Phase from, bool native,
              int attempts) {
    // Client 30 is not one the earlier outage involved, so a session in any client ends the
    // incident. The flag selects both the notification text and the counter that gets the 1.
    // Launches alone do not decide it: the rows for AUTHENTICATION_REQUIRED and RECOVERY_FAILED
    // expect a fallback recovery with zero attempts.
    return Row{name,
               tune,
               setup,
               observe(Observation{.now = 130, .clients = {connected(30)}}),
               P::MONITORING,
               {tr(130, from, P::MONITORING, "session confirmed (event 1027)")},
               {notify(native ? "Remote Desktop session restored (native reconnect)."
                              : "Remote Desktop session restored (fallback reconnect).")},
               std::nullopt,
               counts(1, attempts, native ? 1 : 0, native ? 0 : 1),
               HealthState::CONNECTED};
}

// A disconnect with reason 1 during a recovery phase is the user's decision. The incident closes
// without a notification and without counting a recovery, launches already made stay counted, and
// the last field expects user_closed to be set, so the machine rests in MONITORING.
Row user_cancel(std::string name, std::function<void(RecoveryStateMachine&)> setup, Phase from,
                int attempts) {
    return Row{
        name,
        keep,
        setup,
        observe(Observation{.now = 130,
                            .clients = {disconnected(10, 1, 130)},
                            .events = {disconnect_event(10, 1, 130)}}),
        P::MONITORING,
        {tr(130, from, P::MONITORING, "user closed the client during recovery (" + REASON_1 + ")")},
        {},
        std::nullopt,
        counts(1, attempts),
        HealthState::DISCONNECTED,
        true};
}

// Braced values follow the field order of Row: the expected phase, transitions, actions, incident,
// counts, health and user_closed come after the trigger. The times in the rows share one timeline:
// the outage begins at 100, the probe or launch happens at 110, verification ends at 170, and a
// failure at 120 makes the retry due at 125. Changing a setup's times therefore shifts the
// expectations of many rows.
std::vector<Row> rows() {
    return {
        {"start from STOPPED",
         keep,
         [](auto&) {},
         [](auto& m) {
             // Commands return no result themselves. Their transition is queued with the command's
             // own time and handed out by the next step, which is why the row expects 5 and not 6.
             m.start(5);
             return m.step(Observation{.now = 6});
         },
         P::MONITORING,
         {tr(5, P::STOPPED, P::MONITORING, "monitoring started")},
         {},
         std::nullopt,
         counts(0),
         HealthState::DISCONNECTED},
        {"start from PAUSED keeps the incident",
         keep,
         [](auto& m) {
             // No step follows the pause, so its transition is still queued when the trigger runs
             // and the row sees both the pause and the start, in that order.
             to_native_wait(m);
             m.pause(101);
         },
         [](auto& m) {
             // Starting again leads to MONITORING and not back into the native wait, although the
             // incident stays open. Health then follows the client that is seen, hence CONNECTING.
             m.start(105);
             return m.step(Observation{.now = 106, .clients = {client(10, CP::CONNECTING)}});
         },
         P::MONITORING,
         {tr(101, P::NATIVE_RECONNECT_WAIT, P::PAUSED, "paused by user"),
          tr(105, P::PAUSED, P::MONITORING, "monitoring started")},
         {},
         IncidentExpect{1, LOST},
         counts(1),
         HealthState::CONNECTING},
        {"pause keeps the incident and its counters",
         keep,
         to_verifying,
         [](auto& m) {
             // The step at 200 lies well past the verify deadline of 170, yet neither a failure
             // nor a transition results: a paused machine does not act on its deadlines.
             m.pause(111);
             return m.step(Observation{.now = 200, .clients = {client(20, CP::UNKNOWN)}});
         },
         P::PAUSED,
         {tr(111, P::VERIFYING, P::PAUSED, "paused by user")},
         {},
         IncidentExpect{1, LOST, 1, 0},
         counts(1, 1),
         HealthState::PAUSED},
        {"stop drops the incident",
         keep,
         to_native_wait,
         [](auto& m) {
             // Stopping discards the incident but not the statistics, so the incident count stays
             // at 1 while the incident itself is gone.
             m.stop(101);
             return m.step(Observation{.now = 102});
         },
         P::STOPPED,
         {tr(101, P::NATIVE_RECONNECT_WAIT, P::STOPPED, "stopped by user")},
         {},
         std::nullopt,
         counts(1),
         HealthState::STOPPED},
        {"reconnect from STOPPED",
         keep,
         [](auto&) {},
         [](auto& m) {
             // Two transitions carry the same time 7, because the request first starts the
             // monitoring and then moves to CHECKING. The following step brings no probe values,
             // so the machine stays there instead of launching.
             m.reconnect_now(7);
             return m.step(Observation{.now = 8});
         },
         P::CHECKING,
         {tr(7, P::STOPPED, P::MONITORING, "monitoring started by reconnect request"),
          tr(7, P::MONITORING, P::CHECKING, "manual reconnect requested")},
         {notify("Remote Desktop disconnected: manual reconnect")},
         IncidentExpect{1, "manual reconnect"},
         counts(1),
         HealthState::RECOVERING},
        {"reconnect keeps an open incident",
         keep,
         to_retry_wait,
         [](auto& m) {
             // The backoff would run until 125; the request at 121 cuts it short. Cause, attempts
             // and failures are kept, and no second disconnect notification is sent because the
             // incident was already announced.
             m.reconnect_now(121);
             return m.step(Observation{.now = 121});
         },
         P::CHECKING,
         {tr(121, P::RETRY_WAIT, P::CHECKING, "manual reconnect requested")},
         {},
         IncidentExpect{1, LOST, 1, 1},
         counts(1, 1),
         HealthState::RECOVERING},
        {"reconnect after giving up starts a fresh incident",
         auto_off,
         to_recovery_failed,
         [](auto& m) {
             // After RECOVERY_FAILED the old incident is closed and incident 2 opens with zero
             // attempts and failures. That gives the request a full set of tries instead of an
             // already exhausted limit.
             m.reconnect_now(150);
             return m.step(Observation{.now = 150});
         },
         P::CHECKING,
         {tr(150, P::RECOVERY_FAILED, P::CHECKING, "manual reconnect requested")},
         {notify("Remote Desktop disconnected: manual reconnect")},
         IncidentExpect{2, "manual reconnect"},
         counts(2),
         HealthState::RECOVERING},
        {"reconnect while waiting for the user starts a fresh incident",
         keep,
         to_auth_required,
         [](auto& m) {
             // The old client is still listed with its 2055 disconnect from 100. Without a new
             // disconnect event that state must not send the machine back to
             // AUTHENTICATION_REQUIRED, otherwise the user's request would be undone by the very
             // next step.
             m.reconnect_now(150);
             return m.step(Observation{.now = 150, .clients = {disconnected(10, 2055, 100)}});
         },
         P::CHECKING,
         {tr(150, P::AUTHENTICATION_REQUIRED, P::CHECKING, "manual reconnect requested")},
         {notify("Remote Desktop disconnected: manual reconnect")},
         IncidentExpect{2, "manual reconnect"},
         counts(2),
         HealthState::RECOVERING},
        {"launch refused by the engine",
         keep,
         [](auto& m) {
             // Reaching CHECKING and then supplying both probe values produces the launch action,
             // so the machine is in VERIFYING and waits for the result of that launch.
             to_checking(m);
             m.step(Observation{.now = 110, .network_up = true, .server_reachable = true});
         },
         [](auto& m) {
             // An error text fails the attempt at once instead of waiting for the deadline at 170.
             // The attempt was counted when the launch was issued, so only the failure is added
             // here. The retry is due at 116, which the step at 112 does not reach.
             m.on_launch_result(std::nullopt,
                                "refusing to launch: client(s) [11] for this server are still "
                                "running",
                                111);
             return m.step(Observation{.now = 112});
         },
         P::RETRY_WAIT,
         {tr(111, P::VERIFYING, P::RETRY_WAIT,
             "launch failed: refusing to launch: client(s) [11] for this server are still "
             "running; retry in 5s")},
         {},
         IncidentExpect{1, LOST, 1, 1},
         counts(1, 1),
         HealthState::RECOVERING},
        {"needs-user disconnect in MONITORING",
         keep,
         to_monitoring,
         observe(Observation{.now = 100,
                             .clients = {disconnected(10, 2055, 100)},
                             .events = {disconnect_event(10, 2055, 100)}}),
         P::AUTHENTICATION_REQUIRED,
         {tr(100, P::MONITORING, P::AUTHENTICATION_REQUIRED,
             "client reported an authentication/user-interaction disconnect")},
         {notify("Remote Desktop disconnected: user action required (" + REASON_2055 + ")")},
         IncidentExpect{1, "user action required (" + REASON_2055 + ")"},
         counts(1),
         HealthState::AUTHENTICATION_REQUIRED},
        {"recoverable disconnect in MONITORING",
         keep,
         to_monitoring,
         observe(Observation{.now = 100,
                             .clients = {disconnected(10, 2308, 99)},
                             .events = {disconnect_event(10, 2308, 99)}}),
         P::NATIVE_RECONNECT_WAIT,
         {tr(100, P::MONITORING, P::NATIVE_RECONNECT_WAIT,
             "disconnect detected; allowing native reconnect")},
         {notify("Remote Desktop disconnected: " + LOST)},
         IncidentExpect{1, LOST},
         counts(1),
         HealthState::DISCONNECTED},
        {"disconnect without a reason counts as an outage",
         keep,
         to_monitoring,
         observe(Observation{.now = 100,
                             .clients = {disconnected(10, std::nullopt, 99)},
                             .events = {disconnect_event(10, std::nullopt, 99)}}),
         P::NATIVE_RECONNECT_WAIT,
         {tr(100, P::MONITORING, P::NATIVE_RECONNECT_WAIT,
             "disconnect detected; allowing native reconnect")},
         {notify("Remote Desktop disconnected: connection lost (unknown)")},
         IncidentExpect{1, "connection lost (unknown)"},
         counts(1),
         HealthState::DISCONNECTED},
        {"live client left failing",
         keep,
         to_monitoring,
         observe(Observation{.now = 100, .clients = {disconnected(10, 267, 40)}}),
         P::NATIVE_RECONNECT_WAIT,
         {tr(100, P::MONITORING, P::NATIVE_RECONNECT_WAIT, "existing client is disconnected")},
         {notify("Remote Desktop disconnected: client 10 found disconnected (267 (0x10B): "
                 "Undocumented; observed as first disconnect of a network outage [observed])")},
         IncidentExpect{1, "client 10 found disconnected (267 (0x10B): Undocumented; observed "
                           "as first disconnect of a network outage [observed])"},
         counts(1),
         HealthState::DISCONNECTED},
        {"connected client vanished without a disconnect",
         keep,
         [](auto& m) {
             // A client that exits while still connected is held back for a while, since the event
             // explaining its exit may arrive later. Exit at 100 and settle time of 6 s give 106.
             // The following row has a client that was already DISCONNECTED when it exited; there
             // the step at 100 reacts immediately.
             to_monitoring(m);
             m.step(Observation{.now = 100, .exited = {connected(10)}});
         },
         observe(Observation{.now = 106}),
         P::CHECKING,
         {tr(106, P::MONITORING, P::CHECKING, "client process exited without user disconnect")},
         {notify("Remote Desktop disconnected: client 10 exited without a disconnect event "
                 "(crash/kill)")},
         IncidentExpect{1, "client 10 exited without a disconnect event (crash/kill)"},
         counts(1),
         HealthState::RECOVERING},
        {"exited client in a failed state",
         keep,
         to_monitoring,
         observe(Observation{.now = 100, .exited = {disconnected(10, 2308, 95)}}),
         P::CHECKING,
         {tr(100, P::MONITORING, P::CHECKING, "client process exited without user disconnect")},
         {notify("Remote Desktop disconnected: client 10 exited unexpectedly (last phase "
                 "DISCONNECTED)")},
         IncidentExpect{1, "client 10 exited unexpectedly (last phase DISCONNECTED)"},
         counts(1),
         HealthState::RECOVERING},
        confirmed("native wait: session back", keep, to_native_wait, P::NATIVE_RECONNECT_WAIT, true,
                  0),
        confirmed("checking before any launch: native", keep, to_checking, P::CHECKING, true, 0),
        confirmed("waiting for the network before any launch: native", keep, to_waiting_network,
                  P::WAITING_NETWORK, true, 0),
        confirmed("verifying: fallback", keep, to_verifying, P::VERIFYING, false, 1),
        confirmed("retry wait: fallback", keep, to_retry_wait, P::RETRY_WAIT, false, 1),
        confirmed("waiting for the user: fallback", keep, to_auth_required,
                  P::AUTHENTICATION_REQUIRED, false, 0),
        confirmed("gave up: fallback", auto_off, to_recovery_failed, P::RECOVERY_FAILED, false, 0),
        user_cancel("user closes during the native wait", to_native_wait, P::NATIVE_RECONNECT_WAIT,
                    0),
        user_cancel("user closes while checking", to_checking, P::CHECKING, 0),
        user_cancel("user closes while waiting for the network", to_waiting_network,
                    P::WAITING_NETWORK, 0),
        user_cancel("user closes during the backoff", to_retry_wait, P::RETRY_WAIT, 1),
        {"native wait: client gone",
         keep,
         to_native_wait,
         observe(Observation{.now = 102}),
         P::CHECKING,
         {tr(102, P::NATIVE_RECONNECT_WAIT, P::CHECKING, "client gone during native reconnect")},
         {},
         IncidentExpect{1, LOST},
         counts(1),
         HealthState::RECOVERING},
        {"native wait: exceeded the maximum",
         keep,
         to_native_wait,
         observe(Observation{.now = 400, .clients = {client(10, CP::CONNECTING)}}),
         P::CHECKING,
         {tr(400, P::NATIVE_RECONNECT_WAIT, P::CHECKING, "native reconnect exceeded 300s")},
         {},
         IncidentExpect{1, LOST},
         counts(1),
         HealthState::RECOVERING},
        {"native wait: error dialog",
         keep,
         to_native_wait,
         [](auto& m) {
             // Two limits are met exactly at 160: the grace time of 60 s counted from 100, and 5 s
             // of quiet since the last attempt at 155. The row after this one has no dialog and
             // must wait for the longer idle time, 100 + 75 = 175.
             auto c = disconnected(10, 2308, 155);
             c.error_dialog = true;
             return m.step(Observation{.now = 160, .clients = {c}});
         },
         P::CHECKING,
         {tr(160, P::NATIVE_RECONNECT_WAIT, P::CHECKING,
             "native reconnect gave up (mstsc error dialog shown)")},
         {},
         IncidentExpect{1, LOST},
         counts(1),
         HealthState::RECOVERING},
        {"native wait: stopped trying",
         keep,
         to_native_wait,
         observe(Observation{.now = 175, .clients = {disconnected(10, 2308, 100)}}),
         P::CHECKING,
         {tr(175, P::NATIVE_RECONNECT_WAIT, P::CHECKING, "native reconnect stopped trying")},
         {},
         IncidentExpect{1, LOST},
         counts(1),
         HealthState::RECOVERING},
        {"checking: network down",
         keep,
         to_checking,
         observe(Observation{.now = 110, .network_up = false, .server_reachable = true}),
         P::WAITING_NETWORK,
         {tr(110, P::CHECKING, P::WAITING_NETWORK, "local network unavailable")},
         {},
         IncidentExpect{1, LOST},
         counts(1),
         HealthState::NETWORK_UNAVAILABLE},
        {"checking: server unreachable",
         keep,
         to_checking,
         observe(Observation{.now = 110, .server_reachable = false}),
         P::WAITING_NETWORK,
         {tr(110, P::CHECKING, P::WAITING_NETWORK, "server TCP port unreachable")},
         {},
         IncidentExpect{1, LOST},
         counts(1),
         HealthState::SERVER_UNREACHABLE},
        {"checking: automatic reconnection off",
         auto_off,
         to_checking,
         observe(Observation{.now = 110, .network_up = true, .server_reachable = true}),
         P::RECOVERY_FAILED,
         {tr(110, P::CHECKING, P::RECOVERY_FAILED, "auto reconnect disabled; waiting for user")},
         {},
         IncidentExpect{1, LOST},
         counts(1),
         HealthState::RECOVERY_FAILED},
        {"checking: stale clients may not be closed",
         [](RecoveryPolicy& p) { p.close_stale_client = false; },
         to_checking,
         observe(Observation{.now = 110,
                             .clients = {disconnected(11, 2308, 100), client(12, CP::UNKNOWN)},
                             .network_up = true,
                             .server_reachable = true}),
         P::RETRY_WAIT,
         {tr(110, P::CHECKING, P::RETRY_WAIT,
             "stale client(s) [11, 12] still open and close_stale_client is disabled; retry in "
             "5s")},
         {},
         IncidentExpect{1, LOST, 0, 1},
         counts(1),
         HealthState::RECOVERING},
        {"checking: launch",
         keep,
         to_checking,
         observe(Observation{.now = 110,
                             .clients = {disconnected(11, 2308, 100), client(12, CP::UNKNOWN)},
                             .network_up = true,
                             .server_reachable = true}),
         P::VERIFYING,
         {tr(110, P::CHECKING, P::VERIFYING, "launching Remote Desktop (attempt #1)")},
         {close_client(11, "DISCONNECTED"), close_client(12, "UNKNOWN"), launch(1)},
         IncidentExpect{1, LOST, 1, 0},
         counts(1, 1),
         HealthState::RECOVERING},
        {"waiting for the network: re-check due",
         keep,
         to_waiting_network,
         observe(Observation{.now = 120}),
         P::CHECKING,
         {tr(120, P::WAITING_NETWORK, P::CHECKING, "re-checking network")},
         {},
         IncidentExpect{1, LOST},
         counts(1),
         HealthState::RECOVERING},
        {"verifying: new client closed by the user",
         keep,
         to_verifying,
         observe(Observation{.now = 120,
                             .clients = {disconnected(20, 1, 120)},
                             .events = {disconnect_event(20, 1, 120)}}),
         P::MONITORING,
         {tr(120, P::VERIFYING, P::MONITORING, "new client closed by user (" + REASON_1 + ")")},
         {},
         std::nullopt,
         counts(1, 1),
         HealthState::DISCONNECTED,
         true},
        {"verifying: new client needs the user",
         keep,
         to_verifying,
         observe(Observation{.now = 120,
                             .clients = {disconnected(20, 2055, 120)},
                             .events = {disconnect_event(20, 2055, 120)}}),
         P::AUTHENTICATION_REQUIRED,
         {tr(120, P::VERIFYING, P::AUTHENTICATION_REQUIRED,
             "new client needs user action (" + REASON_2055 + ")")},
         {},
         IncidentExpect{1, LOST, 1, 0},
         counts(1, 1),
         HealthState::AUTHENTICATION_REQUIRED},
        {"verifying: new client failed",
         keep,
         to_verifying,
         observe(Observation{.now = 120,
                             .clients = {disconnected(20, 2308, 120)},
                             .events = {disconnect_event(20, 2308, 120)}}),
         P::RETRY_WAIT,
         {tr(120, P::VERIFYING, P::RETRY_WAIT,
             "new client failed (" + REASON_2308 + "); retry in 5s")},
         {},
         IncidentExpect{1, LOST, 1, 1},
         counts(1, 1),
         HealthState::RECOVERING},
        {"verifying: another client's disconnect changes nothing",
         keep,
         to_verifying,
         observe(Observation{
             .now = 120,
             .clients = {client(20, CP::UNKNOWN)},
             .events = {disconnect_event(21, 2308, 120), disconnect_event(21, 1, 120)}}),
         P::VERIFYING,
         {},
         {},
         IncidentExpect{1, LOST, 1, 0},
         counts(1, 1),
         HealthState::RECOVERING},
        {"verifying: launched client exited",
         keep,
         to_verifying,
         observe(Observation{.now = 120, .exited = {client(20, CP::UNKNOWN)}}),
         P::RETRY_WAIT,
         {tr(120, P::VERIFYING, P::RETRY_WAIT,
             "launched client exited before connecting; retry in 5s")},
         {},
         IncidentExpect{1, LOST, 1, 1},
         counts(1, 1),
         HealthState::RECOVERING},
        {"verifying: window over, client waits at a prompt",
         keep,
         to_verifying,
         observe(Observation{.now = 170, .clients = {client(20, CP::TRANSPORT_CONNECTED)}}),
         P::AUTHENTICATION_REQUIRED,
         {tr(170, P::VERIFYING, P::AUTHENTICATION_REQUIRED,
             "launched client still TRANSPORT_CONNECTED after 60s (inferred: waiting for user)")},
         {},
         IncidentExpect{1, LOST, 1, 0},
         counts(1, 1),
         HealthState::AUTHENTICATION_REQUIRED},
        {"verifying: window over, client gone",
         keep,
         to_verifying,
         observe(Observation{.now = 170}),
         P::RETRY_WAIT,
         {tr(170, P::VERIFYING, P::RETRY_WAIT,
             "no session confirmation (1027) before verify timeout; retry in 5s")},
         {},
         IncidentExpect{1, LOST, 1, 1},
         counts(1, 1),
         HealthState::RECOVERING},
        {"verifying: window over, launched client disconnected",
         keep,
         to_verifying,
         observe(Observation{.now = 171, .clients = {disconnected(20, 2308, 150)}}),
         P::RETRY_WAIT,
         {tr(171, P::VERIFYING, P::RETRY_WAIT,
             "no session confirmation (1027) before verify timeout; retry in 5s")},
         {},
         IncidentExpect{1, LOST, 1, 1},
         counts(1, 1),
         HealthState::RECOVERING},
        {"retry wait: backoff over",
         keep,
         to_retry_wait,
         observe(Observation{.now = 125}),
         P::CHECKING,
         {tr(125, P::RETRY_WAIT, P::CHECKING, "retry backoff elapsed")},
         {},
         IncidentExpect{1, LOST, 1, 1},
         counts(1, 1),
         HealthState::RECOVERING},
        {"waiting for the user: client closed",
         keep,
         to_auth_required,
         observe(Observation{.now = 130}),
         P::MONITORING,
         {tr(130, P::AUTHENTICATION_REQUIRED, P::MONITORING,
             "client closed while waiting for user authentication")},
         {},
         std::nullopt,
         counts(1),
         HealthState::DISCONNECTED,
         true},
    };
}

// Runs each row on a machine and policy of its own, so no row depends on another. Phase,
// transitions, actions and health must match exactly; of the incident and the statistics only the
// listed fields count.
TEST(StateMachineTransitions, EveryRowOfTheTable) {
    for (const auto& row : rows()) {
        // All rows fail at the same source lines, so the row name in the trace is what identifies
        // the broken scenario.
        SCOPED_TRACE(row.name);
        RecoveryPolicy policy;
        // Has to come before the machine is constructed, because the policy is handed over in the
        // constructor.
        row.tune(policy);
        // Without jitter the delays are exact, which lets rows compare texts such as "retry in 5s"
        // word for word.
        RecoveryStateMachine m(policy, no_jitter());
        row.setup(m);
        const auto result = row.trigger(m);

        EXPECT_EQ(m.phase(), row.phase);
        EXPECT_EQ(result.transitions, row.transitions);
        EXPECT_EQ(result.actions, row.actions);
        // An assertion and not an expectation, because the block below dereferences both
        // optionals. A mismatch ends the whole test here, so the rows after it are not run until
        // it is resolved.
        ASSERT_EQ(m.incident().has_value(), row.incident.has_value());
        if (row.incident) {
            EXPECT_EQ(m.incident()->id, row.incident->id);
            EXPECT_EQ(m.incident()->cause, row.incident->cause);
            EXPECT_EQ(m.incident()->attempts, row.incident->attempts);
            EXPECT_EQ(m.incident()->failures, row.incident->failures);
        }
        EXPECT_EQ(m.stats().incidents, row.stats.incidents);
        EXPECT_EQ(m.stats().reconnect_attempts, row.stats.reconnect_attempts);
        EXPECT_EQ(m.stats().native_recoveries, row.stats.native_recoveries);
        EXPECT_EQ(m.stats().fallback_recoveries, row.stats.fallback_recoveries);
        EXPECT_EQ(m.health().state, row.health);
        EXPECT_EQ(m.user_closed(), row.user_closed);
    }
}

// ---------------------------------------------------------------------------------------------
// Commands

TEST(StateMachineCommands, RepeatedCommands) {
    // Repeating a command is not uniform. A stop while STOPPED and a pause while PAUSED are
    // recorded as transitions from the phase to itself, whereas the second start, at 4, leaves no
    // trace. The stop from time 1 is missing from the second list because a step hands out the
    // queue and empties it.
    RecoveryStateMachine m({}, no_jitter());
    m.stop(1);
    EXPECT_EQ(m.step(Observation{.now = 2}).transitions,
              std::vector{tr(1, P::STOPPED, P::STOPPED, "stopped by user")});
    m.start(3);
    m.start(4);
    m.pause(5);
    m.pause(6);
    EXPECT_EQ(m.step(Observation{.now = 7}).transitions,
              (std::vector{tr(3, P::STOPPED, P::MONITORING, "monitoring started"),
                           tr(5, P::MONITORING, P::PAUSED, "paused by user"),
                           tr(6, P::PAUSED, P::PAUSED, "paused by user")}));
}

TEST(StateMachineCommands, PauseInStoppedDoesNothing) {
    // Unlike the repeated stop, this records nothing at all. PAUSED can only be entered from a
    // machine that was started, so a stray pause cannot turn a stopped machine into a paused one.
    RecoveryStateMachine m({}, no_jitter());
    m.pause(1);
    EXPECT_EQ(m.step(Observation{.now = 2}), StepResult{});
    EXPECT_EQ(m.phase(), P::STOPPED);
}

TEST(StateMachineCommands, ReconnectLeavesAPause) {
    RecoveryStateMachine m({}, no_jitter());
    to_monitoring(m);
    m.pause(1);
    // The request takes effect immediately, without a step in between and without a start first.
    // needs_probe then tells the caller that the next observation has to carry probe results.
    m.reconnect_now(2);
    EXPECT_EQ(m.phase(), P::CHECKING);
    EXPECT_TRUE(m.needs_probe());
}

TEST(StateMachineCommands, ReconnectWithASessionUpCountsANativeRecovery) {
    RecoveryStateMachine m({}, no_jitter());
    to_monitoring(m);
    m.reconnect_now(10);
    // A connected client seen in CHECKING ends the recovery before any launch, so it counts as
    // native even though the user asked for the reconnect. Both notifications arrive in one
    // result, since the one from reconnect_now was still queued.
    const auto r = m.step(Observation{.now = 12, .clients = {connected(5)}});
    EXPECT_EQ(r.transitions.back(),
              tr(12, P::CHECKING, P::MONITORING, "session confirmed (event 1027)"));
    EXPECT_EQ(r.actions,
              (std::vector{notify("Remote Desktop disconnected: manual reconnect"),
                           notify("Remote Desktop session restored (native reconnect).")}));
    EXPECT_EQ(m.stats().native_recoveries, 1);
}

TEST(StateMachineCommands, StopForgetsPendingExits) {
    RecoveryStateMachine m({}, no_jitter());
    to_monitoring(m);
    m.step(Observation{.now = 100, .exited = {connected(10)}});
    m.stop(101);
    m.start(102);
    // This step takes the queued stop and start transitions out, so the empty list checked at 200
    // can only be about the exit from time 100. That exit would otherwise have settled at 106.
    m.step(Observation{.now = 103});
    // The pending exit was dropped by the stop: nothing settles.
    EXPECT_TRUE(m.step(Observation{.now = 200}).transitions.empty());
    EXPECT_EQ(m.phase(), P::MONITORING);
}

TEST(StateMachineCommands, StatsReplacedWhole) {
    RecoveryStateMachine m({}, no_jitter());
    to_retry_wait(m);
    // Called without an argument, this puts the default Stats in place, time fields included,
    // since the whole struct is compared next.
    m.replace_stats();
    EXPECT_EQ(m.stats(), Stats{});
    // The open incident goes on; only the counters were reset.
    EXPECT_EQ(m.incident()->failures, 1);
    m.step(Observation{.now = 130, .clients = {connected(30)}});
    // The recovery is counted but the incident is not counted again, leaving one recovery against
    // zero incidents. After a reset, code must not assume that recoveries never exceed incidents.
    EXPECT_EQ(m.stats().fallback_recoveries, 1);
    EXPECT_EQ(m.stats().incidents, 0);
}

// ---------------------------------------------------------------------------------------------
// Step bookkeeping

TEST(StateMachineStep, StoppedStepOnlyUpdatesCounters) {
    RecoveryStateMachine m({}, no_jitter());
    // While STOPPED no handler runs, so the result is empty, yet the time at which a session was
    // last seen is still taken from the observation.
    const auto r = m.step(Observation{.now = 5, .clients = {connected(1)}});
    EXPECT_EQ(r, StepResult{});
    EXPECT_EQ(m.stats().last_connected_at, 5.0);
}

TEST(StateMachineStep, DowntimeStartsAtTheFirstDisconnect) {
    RecoveryStateMachine m({}, no_jitter());
    // The times come from the events, not from the observation at 10. The latest disconnect moves
    // on to 8 while the start of the downtime stays at 7, because only the first disconnect of an
    // outage sets it.
    m.step(Observation{.now = 10,
                       .events = {disconnect_event(1, 2308, 7), disconnect_event(2, 2308, 8)}});
    EXPECT_EQ(m.stats().last_disconnect_at, 8.0);
    EXPECT_EQ(m.stats().downtime_started_at, 7.0);
    m.start(11);
    // Paused on purpose: seeing a session ends the downtime in any case, even when no recovery is
    // running.
    m.pause(11);
    m.step(Observation{.now = 12, .clients = {connected(1)}});
    EXPECT_FALSE(m.stats().downtime_started_at.has_value());
}

TEST(StateMachineStep, RemembersNetworkAndProbeUntilReplaced) {
    RecoveryStateMachine m({}, no_jitter());
    m.step(Observation{.now = 1, .network_up = false, .server_reachable = true});
    // Carries neither value. Absent means not measured, so the remembered values must survive this
    // step instead of being cleared.
    m.step(Observation{.now = 2});
    EXPECT_EQ(m.network_up(), false);
    EXPECT_EQ(m.server_reachable(), true);
    m.step(Observation{.now = 3, .network_up = true});
    EXPECT_EQ(m.network_up(), true);
}

TEST(StateMachineStep, OneHandlerPerStep) {
    // The step that leaves the native wait for CHECKING does not also launch.
    RecoveryStateMachine m({}, no_jitter());
    to_native_wait(m);
    // The observation holds everything CHECKING needs for a launch. Empty actions therefore prove
    // that the handler of the new phase is not run within the same step.
    const auto r = m.step(Observation{.now = 102, .network_up = true, .server_reachable = true});
    EXPECT_EQ(m.phase(), P::CHECKING);
    EXPECT_TRUE(r.actions.empty());
}

// ---------------------------------------------------------------------------------------------
// MONITORING details

TEST(StateMachineMonitoring, ConnectedSessionOverridesOtherDisconnects) {
    RecoveryStateMachine m({}, no_jitter());
    to_monitoring(m);
    // Sets up the flag that the next step has to clear; without it the later check of user_closed
    // would prove nothing.
    m.step(Observation{
        .now = 5, .clients = {disconnected(9, 1, 5)}, .events = {disconnect_event(9, 1, 5)}});
    ASSERT_TRUE(m.user_closed());
    // Client 2 reports a recoverable disconnect in the very observation in which client 1 is
    // connected. One working session is enough: no incident opens, and the earlier note that the
    // user closed a client is withdrawn.
    const auto r = m.step(Observation{.now = 10,
                                      .clients = {connected(1), disconnected(2, 2308, 10)},
                                      .events = {disconnect_event(2, 2308, 10)}});
    EXPECT_EQ(r, StepResult{});
    EXPECT_FALSE(m.user_closed());
    EXPECT_FALSE(m.incident().has_value());
}

TEST(StateMachineMonitoring, FirstDisconnectDecides) {
    RecoveryStateMachine m({}, no_jitter());
    to_monitoring(m);
    // Both events have the same time, so their position in the list decides. The user's disconnect
    // comes first, and the 2308 after it then opens no incident, neither through its event nor
    // through the failed state of client 11.
    const auto r = m.step(
        Observation{.now = 10,
                    .clients = {disconnected(10, 1, 10), disconnected(11, 2308, 10)},
                    .events = {disconnect_event(10, 1, 10), disconnect_event(11, 2308, 10)}});
    EXPECT_EQ(r, StepResult{});
    EXPECT_TRUE(m.user_closed());
}

TEST(StateMachineMonitoring, CrashSettlesAfterTheExitSettleTime) {
    RecoveryStateMachine m({}, no_jitter());
    to_monitoring(m);
    // The exit settles 6 s later, and the boundary is inclusive: 105.9 still yields nothing, 106.0
    // moves to CHECKING.
    m.step(Observation{.now = 100, .exited = {connected(10)}});
    EXPECT_EQ(m.step(Observation{.now = 105.9}), StepResult{});
    EXPECT_EQ(m.step(Observation{.now = 106.0}).transitions.size(), 1u);
    EXPECT_EQ(m.phase(), P::CHECKING);
}

TEST(StateMachineMonitoring, LateUserDisconnectExplainsTheExit) {
    RecoveryStateMachine m({}, no_jitter());
    to_monitoring(m);
    m.step(Observation{.now = 100, .exited = {connected(10)}});
    // The event arrives three seconds after the exit but before it settles at 106, and its pid
    // matches the client that vanished. Reason 1 turns the supposed crash into a user's choice, so
    // nothing happens at 200.
    m.step(Observation{.now = 103, .events = {disconnect_event(10, 1, 99.5)}});
    EXPECT_EQ(m.step(Observation{.now = 200}), StepResult{});
    EXPECT_EQ(m.phase(), P::MONITORING);
    EXPECT_TRUE(m.user_closed());
}

TEST(StateMachineMonitoring, CrashIgnoredWhenExitRecoveryIsOff) {
    RecoveryPolicy policy;
    // Switches off both ways an exit can start a recovery: the settled exit of a connected client,
    // checked at 106, and the immediate one of a client that exited in a failed state, checked at
    // 107.
    policy.recover_on_client_exit = false;
    RecoveryStateMachine m(policy, no_jitter());
    to_monitoring(m);
    m.step(Observation{.now = 100, .exited = {connected(10)}});
    EXPECT_EQ(m.step(Observation{.now = 106}), StepResult{});
    EXPECT_EQ(m.step(Observation{.now = 107, .exited = {disconnected(11, 2308, 90)}}),
              StepResult{});
    EXPECT_EQ(m.phase(), P::MONITORING);
}

TEST(StateMachineMonitoring, ExitAfterAUserDisconnectIsTheUsersChoice) {
    RecoveryStateMachine m({}, no_jitter());
    to_monitoring(m);
    // There is no disconnect event here; the reason stored in the exited client's snapshot is
    // enough to recognise the user's decision.
    EXPECT_EQ(m.step(Observation{.now = 100, .exited = {disconnected(10, 1, 99)}}), StepResult{});
    EXPECT_TRUE(m.user_closed());
    EXPECT_EQ(m.health().detail, "closed by user; automatic recovery not triggered");
}

TEST(StateMachineMonitoring, FailingWhenReconnectedAtTheSameInstantAsTheDisconnect) {
    RecoveryStateMachine m({}, no_jitter());
    to_monitoring(m);
    auto c = disconnected(10, 2308, 50);
    // Connected and disconnected at the same instant, 50: the tie counts as disconnected, so the
    // client is treated as failing.
    c.connected_since = 50;
    m.step(Observation{.now = 60, .clients = {c}});
    EXPECT_EQ(m.phase(), P::NATIVE_RECONNECT_WAIT);
    // The incident starts at the time of the disconnect and not when the step noticed it at 60.
    // With the default grace of 60 s the wait may therefore end from 110 on, not from 120.
    EXPECT_EQ(m.incident()->started_at, 50.0);
}

TEST(StateMachineMonitoring, ClosedClientsAreNeverTakenForOutages) {
    RecoveryStateMachine m({}, no_jitter());
    to_checking(m);
    // Launching also closes clients 11 and 12. The machine remembers their pids, since what these
    // clients report later is a result of its own action and not an outage.
    m.step(Observation{.now = 110,
                       .clients = {disconnected(11, 2308, 100), client(12, CP::UNKNOWN)},
                       .network_up = true,
                       .server_reachable = true});
    m.on_launch_result(20, std::nullopt, 110);
    m.step(Observation{.now = 111, .clients = {connected(20)}});
    ASSERT_EQ(m.phase(), P::MONITORING);
    // The closed clients report their disconnect and exit after the session is back.
    const auto r = m.step(Observation{.now = 112,
                                      .exited = {disconnected(11, 2308, 112), connected(12)},
                                      .events = {disconnect_event(11, 2308, 112)}});
    EXPECT_EQ(r, StepResult{});
    // The pids are forgotten once the clients have exited. Windows reuses process ids, so an entry
    // kept longer could hide a real outage of a later client.
    EXPECT_TRUE(m.closed_pids().empty());
    // Being ignored for recovery does not keep the disconnect out of the statistics.
    EXPECT_EQ(m.stats().last_disconnect_at, 112.0);
    // Far beyond the settle time, this shows that the exit of client 12 was not merely postponed.
    EXPECT_EQ(m.step(Observation{.now = 200}), StepResult{});
}

TEST(StateMachineMonitoring, LeftoverIncidentIsKeptByTheNextOutage) {
    RecoveryStateMachine m({}, no_jitter());
    to_native_wait(m);
    m.pause(101);
    m.start(102);
    // Pausing and starting left the incident open, and a session seen in MONITORING does not close
    // it. Only the recovery phases end an incident when a session is confirmed.
    m.step(Observation{.now = 103, .clients = {connected(10)}});
    // Another outage: the incident of 100 continues, no new notification.
    const auto r = m.step(Observation{.now = 500,
                                      .clients = {disconnected(10, 2308, 500)},
                                      .events = {disconnect_event(10, 2308, 500)}});
    EXPECT_TRUE(r.actions.empty());
    EXPECT_EQ(m.incident()->id, 1);
    EXPECT_EQ(m.stats().incidents, 1);
    // Its old start time lets the native wait end at once.
    EXPECT_EQ(m.step(Observation{.now = 501, .clients = {client(10, CP::CONNECTING)}})
                  .transitions.back()
                  .reason,
              "native reconnect exceeded 300s");
}

// ---------------------------------------------------------------------------------------------
// Native-wait timing

Observation native_obs(double now, std::vector<ClientSnapshot> clients) {
    // Neither events nor probe values are set, so a step with this observation is decided by the
    // client snapshots and the clock alone.
    return Observation{.now = now, .clients = std::move(clients)};
}

TEST(StateMachineNativeWait, TakesOverAfterGraceAndIdle) {
    RecoveryStateMachine m({}, no_jitter());
    to_native_wait(m); // incident started at 100, last attempt at 100
    // Two conditions must both hold. At 159.9 the 60 s of grace are not over; at 160 they are, but
    // the client has been idle for only 60 of 75 s; at 175 both are met.
    const auto c = disconnected(10, 2308, 100);
    EXPECT_EQ(m.step(native_obs(159.9, {c})), StepResult{});
    EXPECT_EQ(m.step(native_obs(160.0, {c})), StepResult{});
    EXPECT_EQ(m.step(native_obs(175.0, {c})).transitions,
              std::vector{tr(175, P::NATIVE_RECONNECT_WAIT, P::CHECKING,
                             "native reconnect stopped trying")});
}

TEST(StateMachineNativeWait, IdleBoundaryIsExclusive) {
    // Exactly native_idle_s since the last attempt: no longer trying.
    RecoveryStateMachine m({}, no_jitter());
    to_native_wait(m);
    EXPECT_EQ(m.step(native_obs(174.9, {disconnected(10, 2308, 100)})), StepResult{});
    auto c = disconnected(10, 2308, 100);
    // Separates the last attempt from the disconnect. The idle time runs from the attempt, so the
    // takeover comes at 95 + 75 = 170 although the disconnect itself is still dated 100.
    c.last_attempt_time = 95;
    EXPECT_EQ(m.step(native_obs(170.0, {c})).transitions.back().reason,
              "native reconnect stopped trying");
}

TEST(StateMachineNativeWait, ErrorDialogQuietTime) {
    struct Case {
        double last_attempt;
        // Three states: shown, not shown, and undetermined when there is no value. Undetermined
        // must not count as shown.
        std::optional<bool> second_dialog;
        ClientPhase second_phase;
        bool takes_over;
    };
    const std::vector<Case> cases{
        {155.0, true, CP::DISCONNECTED, true},          // exactly 5 s quiet
        {155.1, true, CP::DISCONNECTED, false},         // not quiet long enough
        {155.0, std::nullopt, CP::DISCONNECTED, false}, // one dialog undetermined
        {155.0, true, CP::CONNECTING, false},           // still attempting
    };
    // The step is always at 160, where the grace time has just ended, so only the clients decide.
    // The second client's last attempt was at 120, too recent for the idle rule, which leaves the
    // dialog as the one possible ground for a takeover. It needs a dialog on both clients, none
    // still attempting, and 5 s of quiet: 160 - 155.1 = 4.9 is too short.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.last_attempt);
        RecoveryStateMachine m({}, no_jitter());
        to_native_wait(m);
        auto a = disconnected(10, 2308, k.last_attempt);
        a.error_dialog = true;
        auto b = disconnected(11, 2308, 120);
        b.phase = k.second_phase;
        b.error_dialog = k.second_dialog;
        const auto r = m.step(native_obs(160.0, {a, b}));
        EXPECT_EQ(m.phase() == P::CHECKING, k.takes_over);
        if (k.takes_over) {
            EXPECT_EQ(r.transitions.back().reason,
                      "native reconnect gave up (mstsc error dialog shown)");
        }
    }
}

TEST(StateMachineNativeWait, ThePublishedWaitIsTheOneItDecidesBy) {
    RecoveryStateMachine m({}, no_jitter());
    // There is a published wait only during NATIVE_RECONNECT_WAIT; before it and after it the
    // value is absent.
    EXPECT_EQ(m.native_wait(), std::nullopt);
    to_native_wait(m); // incident started at 100
    // The client's own retries move its latest disconnect, not the wait's start.
    m.step(Observation{.now = 130,
                       .clients = {disconnected(10, 2308, 128)},
                       .events = {disconnect_event(10, 2308, 128)}});
    // In order: start at 100, end of the grace time at 160, maximum at 400, the state of the
    // client, and the expected takeover. The last is absent because a client that keeps trying
    // gives no moment to predict.
    EXPECT_EQ(m.native_wait(),
              (NativeWait{100, 160, 400, NativeWait::Client::TRYING, std::nullopt}));
    // The dialog makes the takeover predictable. Quiet would be reached at 131 + 5 = 136, but the
    // grace time lasts until 160, and the later of the two counts.
    auto c = disconnected(10, 2308, 131);
    c.error_dialog = true;
    EXPECT_EQ(m.step(native_obs(132, {c})), StepResult{});
    EXPECT_EQ(m.native_wait(),
              (NativeWait{100, 160, 400, NativeWait::Client::GAVE_UP_DIALOG, 160.0}));
    EXPECT_EQ(m.step(native_obs(159.9, {c})), StepResult{});
    // The takeover happens exactly at the published time, so a display built on that value agrees
    // with what the machine does.
    m.step(native_obs(160, {c}));
    EXPECT_EQ(m.phase(), P::CHECKING);
    EXPECT_EQ(m.native_wait(), std::nullopt);

    // Silence alone: known once the idle time has passed, and then it is now.
    RecoveryStateMachine quiet({}, no_jitter());
    to_native_wait(quiet);
    quiet.step(native_obs(174.9, {disconnected(10, 2308, 100)}));
    EXPECT_EQ(quiet.native_wait()->takeover_at, std::nullopt);
    // A dialog while the client still tries says nothing yet.
    auto trying = client(10, CP::CONNECTING);
    trying.error_dialog = true;
    quiet.step(native_obs(175, {trying}));
    EXPECT_EQ(quiet.native_wait()->client, NativeWait::Client::TRYING);
}

TEST(StateMachineNativeWait, DialogNeedsTheGraceTime) {
    RecoveryStateMachine m({}, no_jitter());
    to_native_wait(m);
    auto c = disconnected(10, 2308, 100);
    // The client has been quiet for 59.9 s, far more than the 5 s a dialog asks for. Only the
    // grace time, which ends at 160, still holds the takeover back.
    c.error_dialog = true;
    EXPECT_EQ(m.step(native_obs(159.9, {c})), StepResult{});
}

TEST(StateMachineNativeWait, MaximumWait) {
    RecoveryStateMachine m({}, no_jitter());
    to_native_wait(m);
    // A client that is still CONNECTING satisfies neither the idle rule nor the dialog rule, so
    // the maximum is the only way out of this wait. It is inclusive: 100 + 300 = 400 already ends
    // it.
    EXPECT_EQ(m.step(native_obs(399, {client(10, CP::CONNECTING)})), StepResult{});
    EXPECT_EQ(m.step(native_obs(400, {client(10, CP::CONNECTING)})).transitions.back().reason,
              "native reconnect exceeded 300s");
}

TEST(StateMachineNativeWait, MaximumWaitTextRoundsHalfToEven) {
    RecoveryPolicy policy;
    // The fraction lies exactly halfway, and the text must show the even neighbour, 250, where
    // rounding halves up would print 251. The limit falls at 100 + 250.5 = 350.5, so the step at
    // 351 is just past it.
    policy.native_max_wait_s = 250.5;
    RecoveryStateMachine m(policy, no_jitter());
    to_native_wait(m);
    EXPECT_EQ(m.step(native_obs(351, {client(10, CP::CONNECTING)})).transitions.back().reason,
              "native reconnect exceeded 250s");
}

TEST(StateMachineNativeWait, OtherDisconnectsChangeNothing) {
    RecoveryStateMachine m({}, no_jitter());
    to_native_wait(m);
    // In MONITORING a 2055 would lead to AUTHENTICATION_REQUIRED, but here the client's own
    // reconnect is still given its time. Of the disconnect reasons, the user's own, 1, does end
    // this phase early, as the table shows.
    const auto r = m.step(
        Observation{.now = 110,
                    .clients = {disconnected(10, 2055, 110)},
                    .events = {disconnect_event(10, 2055, 110), disconnect_event(10, 2308, 110)}});
    EXPECT_EQ(r, StepResult{});
    EXPECT_EQ(m.phase(), P::NATIVE_RECONNECT_WAIT);
}

// ---------------------------------------------------------------------------------------------
// Checking, verification, retries

TEST(StateMachineChecking, WaitsForAProbe) {
    RecoveryStateMachine m({}, no_jitter());
    to_checking(m);
    // The network value alone does not count as a probe. Even a reported outage moves nothing
    // until server_reachable is present, and needs_probe keeps asking for it.
    EXPECT_EQ(m.step(Observation{.now = 110, .network_up = false}), StepResult{});
    EXPECT_TRUE(m.needs_probe());
}

TEST(StateMachineChecking, UsesThisObservationsValues) {
    // network_up absent does not count as down, even when the machine remembers false.
    RecoveryStateMachine m({}, no_jitter());
    to_checking(m);
    m.step(Observation{.now = 110, .network_up = false, .server_reachable = true});
    ASSERT_EQ(m.next_check_at(), 120.0);
    // Two steps at 120 are needed because one step runs one handler: the first only returns to
    // CHECKING, the second judges the probe.
    m.step(Observation{.now = 120});
    m.step(Observation{.now = 120, .server_reachable = false});
    EXPECT_EQ(m.phase(), P::WAITING_NETWORK);
    // The remembered false for the network would have given NETWORK_UNAVAILABLE; the actual reason
    // comes from what the observation itself contains. The next check is again 10 s later, at 130.
    EXPECT_EQ(m.wait_reason(), HealthState::SERVER_UNREACHABLE);
    EXPECT_EQ(m.next_check_at(), 130.0);
}

TEST(StateMachineChecking, ManualReconnectLaunchesWithAutoReconnectOff) {
    RecoveryPolicy policy;
    policy.auto_reconnect = false;
    RecoveryStateMachine m(policy, no_jitter());
    to_monitoring(m);
    m.reconnect_now(10);
    // The same probe makes an automatic recovery stop in RECOVERY_FAILED when auto_reconnect is
    // off. An incident the user asked for is exempt from that rule.
    const auto r = m.step(Observation{.now = 10, .network_up = true, .server_reachable = true});
    EXPECT_EQ(m.phase(), P::VERIFYING);
    EXPECT_EQ(r.actions.back(), launch(1));
    // A retry of a manual recovery launches again.
    m.on_launch_result(std::nullopt, "boom", 10);
    m.step(Observation{.now = 11});
    // The launch failed at 10, so the 5 s backoff ends at 15. This step only returns to CHECKING;
    // the one after it brings the probe and launches attempt 2.
    m.step(Observation{.now = 15});
    m.step(Observation{.now = 15, .network_up = true, .server_reachable = true});
    EXPECT_EQ(m.phase(), P::VERIFYING);
    EXPECT_EQ(m.incident()->attempts, 2);
}

// Stale clients the engine could not close (they run as administrator): RECOVERY_FAILED until
// the user closes them, told once per client; a report outside VERIFYING moves nothing.
TEST(StateMachineVerifying, ClientsThatMayNotBeClosedAreWaitedFor) {
    RecoveryStateMachine m({}, no_jitter());
    m.on_close_denied({20}, 5); // nothing to report to
    EXPECT_EQ(m.phase(), P::STOPPED);
    to_monitoring(m);
    m.reconnect_now(10);
    const auto stale = disconnected(20, 2308, 9);
    m.step(
        Observation{.now = 10, .clients = {stale}, .network_up = true, .server_reachable = true});
    ASSERT_EQ(m.phase(), P::VERIFYING);
    // Moves the machine out of VERIFYING at once with the time 10, but notification and transition
    // are delivered by the step at 12.
    m.on_close_denied({20}, 10);
    // Made a std::string so that it can be joined to the literals with +.
    const std::string text(ADMIN_CLIENT_TEXT);
    auto r = m.step(Observation{.now = 12, .clients = {stale}});
    EXPECT_EQ(m.phase(), P::RECOVERY_FAILED);
    EXPECT_EQ(r.actions, (std::vector<Action>{notify("Remote Desktop client [20] is " + text)}));
    EXPECT_EQ(r.transitions, (std::vector<Transition>{tr(10, P::VERIFYING, P::RECOVERY_FAILED,
                                                         "stale client(s) [20] " + text)}));
    // Held pids are what the machine waits on. While one is still running the phase does not
    // change and the notification is not repeated, as the empty result at 500 shows.
    EXPECT_EQ(m.held_pids(), (std::set<std::int64_t>{20}));
    EXPECT_EQ(m.step(Observation{.now = 500, .clients = {stale}}), StepResult{});
    EXPECT_EQ(m.health().state, HealthState::RECOVERY_FAILED);

    // Gone: the same incident checks again, and launches.
    r = m.step(Observation{.now = 502, .exited = {stale}});
    EXPECT_EQ(r.transitions,
              (std::vector<Transition>{tr(502, P::RECOVERY_FAILED, P::CHECKING,
                                          "stale client closed by the user; recovery goes on")}));
    EXPECT_TRUE(m.held_pids().empty());
    r = m.step(Observation{.now = 502, .network_up = true, .server_reachable = true});
    EXPECT_EQ(m.phase(), P::VERIFYING);
    // The attempt number is 2 because the first launch was counted when it was issued, although
    // the client that could not be closed got in its way.
    EXPECT_EQ(r.actions.back(), launch(2));
}

TEST(StateMachineVerifying, NothingHappensWhileTheLaunchIsUnreported) {
    RecoveryStateMachine m({}, no_jitter());
    to_checking(m);
    m.step(Observation{.now = 110, .network_up = true, .server_reachable = true});
    // Until on_launch_result is called the machine does not know which pid it started. The exit of
    // client 20 therefore cannot be matched, and even the deadline at 170 is not applied, however
    // late the step is.
    EXPECT_EQ(m.step(Observation{.now = 10000, .exited = {client(20, CP::UNKNOWN)}}), StepResult{});
    EXPECT_EQ(m.phase(), P::VERIFYING);
    EXPECT_EQ(m.verify_deadline(), 170.0);
}

TEST(StateMachineVerifying, NoPidReportedRetriesAtTheDeadline) {
    RecoveryStateMachine m({}, no_jitter());
    to_checking(m);
    m.step(Observation{.now = 110, .network_up = true, .server_reachable = true});
    // Neither a pid nor an error: the launch is no longer pending, so the deadline now applies.
    // The running client 20 is not taken for the launched one, otherwise the step at 170 would
    // assume a waiting prompt and go to AUTHENTICATION_REQUIRED instead of retrying.
    m.on_launch_result(std::nullopt, std::nullopt, 110); // dry run
    EXPECT_EQ(m.step(Observation{.now = 169.9, .clients = {client(20, CP::UNKNOWN)}}),
              StepResult{});
    EXPECT_EQ(m.step(Observation{.now = 170, .clients = {client(20, CP::UNKNOWN)}})
                  .transitions.back()
                  .reason,
              "no session confirmation (1027) before verify timeout; retry in 5s");
}

TEST(StateMachineVerifying, IntentionalDisconnectOfAnotherClientIsIgnored) {
    RecoveryStateMachine m({}, no_jitter());
    to_verifying(m);
    // During verification only the launched client, here 20, can cancel the recovery. Stale
    // clients that were closed may still report late, and their reason must not be read as a wish
    // of the user.
    EXPECT_EQ(m.step(Observation{.now = 115, .events = {disconnect_event(99, 1, 115)}}),
              StepResult{});
    EXPECT_EQ(m.phase(), P::VERIFYING);
}

TEST(StateMachineRetry, DelaysGrowWithEachFailure) {
    RecoveryStateMachine m({}, no_jitter());
    to_verifying(m);
    double t = 120;
    // After the fifth delay the last value repeats. Each round starts when the previous backoff
    // ends, so the failures fall at 120, 125, 135, 155 and so on.
    const std::vector<std::string> expected{"5", "10", "20", "30", "60", "60", "60"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        auto r = m.step(Observation{.now = t, .exited = {client(20, CP::UNKNOWN)}});
        ASSERT_EQ(m.phase(), P::RETRY_WAIT);
        EXPECT_EQ(r.transitions.back().reason,
                  "launched client exited before connecting; retry in " + expected[i] + "s");
        EXPECT_EQ(*m.next_check_at(), t + std::stod(expected[i]));
        // One hundredth of a second early must do nothing, which pins the end of the backoff from
        // below; the step at exactly that time then leaves it.
        EXPECT_EQ(m.step(Observation{.now = *m.next_check_at() - 0.01}), StepResult{});
        t = *m.next_check_at();
        m.step(Observation{.now = t});
        ASSERT_EQ(m.phase(), P::CHECKING);
        m.step(Observation{.now = t, .network_up = true, .server_reachable = true});
        m.on_launch_result(20, std::nullopt, t);
        m.step(Observation{.now = t});
    }
    // The setup made the first launch and each of the seven rounds added another, giving 8. The
    // latest one has not failed yet, so failures stay one behind.
    EXPECT_EQ(m.incident()->attempts, 8);
    EXPECT_EQ(m.incident()->failures, 7);
    EXPECT_EQ(m.stats().reconnect_attempts, 8);
}

TEST(StateMachineRetry, GivesUpAfterMaxAttemptsLaunches) {
    RecoveryPolicy policy;
    policy.max_attempts = 2;
    RecoveryStateMachine m(policy, no_jitter());
    to_verifying(m); // launch 1
    // Ends the first verification at its deadline, 110 + 60. The limit of 2 is not reached with
    // one launch, so a retry follows at 175 and the second deadline is 175 + 60 = 235.
    m.step(Observation{.now = 170});
    ASSERT_EQ(m.phase(), P::RETRY_WAIT);
    m.step(Observation{.now = 175});
    m.step(Observation{.now = 175, .network_up = true, .server_reachable = true}); // launch 2
    m.on_launch_result(21, std::nullopt, 175);
    const auto r = m.step(Observation{.now = 235});
    EXPECT_EQ(m.phase(), P::RECOVERY_FAILED);
    EXPECT_EQ(r.transitions.back(),
              tr(235, P::VERIFYING, P::RECOVERY_FAILED,
                 "no session confirmation (1027) before verify timeout; max attempts reached"));
    // The number in the text is the count of launches, and the user is told once, in the step that
    // gives up.
    EXPECT_EQ(r.actions, std::vector{notify("Automatic recovery gave up after 2 attempts.")});
    EXPECT_EQ(m.incident()->attempts, 2);
    EXPECT_EQ(m.incident()->failures, 2);
    EXPECT_EQ(m.health().detail, "automatic recovery stopped; use Reconnect Now");
    // Nothing leaves this phase by itself.
    EXPECT_EQ(m.step(Observation{.now = 10000}), StepResult{});
}

TEST(StateMachineRetry, FailuresBeforeTheFirstLaunchNeverGiveUp) {
    RecoveryPolicy policy;
    policy.max_attempts = 1;
    // Client 11 stays open and may not be closed, so CHECKING fails before each launch. This
    // produces failures while the attempts remain at 0.
    policy.close_stale_client = false;
    RecoveryStateMachine m(policy, no_jitter());
    to_checking(m);
    double t = 110;
    // Four failures exceed max_attempts of 1, yet the machine keeps retrying: the limit is
    // compared with launches and not with failures. Each round has one step that fails and one
    // that ends the backoff.
    for (int i = 0; i < 4; ++i) {
        m.step(Observation{.now = t,
                           .clients = {client(11, CP::UNKNOWN)},
                           .network_up = true,
                           .server_reachable = true});
        ASSERT_EQ(m.phase(), P::RETRY_WAIT);
        t = *m.next_check_at();
        m.step(Observation{.now = t, .clients = {client(11, CP::UNKNOWN)}});
    }
    EXPECT_EQ(m.incident()->attempts, 0);
    EXPECT_EQ(m.incident()->failures, 4);
}

TEST(StateMachineRetry, ReconnectAfterGivingUpStartsAFullRecovery) {
    RecoveryPolicy policy;
    policy.max_attempts = 1;
    RecoveryStateMachine m(policy, no_jitter());
    // With a limit of one launch, the failure this setup causes already exhausts it, so the
    // machine ends in RECOVERY_FAILED and not in the phase the helper is named after.
    to_retry_wait(m);
    ASSERT_EQ(m.phase(), P::RECOVERY_FAILED);
    m.reconnect_now(200);
    m.step(Observation{.now = 200, .network_up = true, .server_reachable = true});
    m.on_launch_result(30, std::nullopt, 200);
    const auto r = m.step(Observation{.now = 201, .exited = {client(30, CP::UNKNOWN)}});
    // The fresh incident's first launch failed: its own limit of one applies again.
    EXPECT_EQ(m.incident()->id, 2);
    EXPECT_EQ(m.incident()->attempts, 1);
    EXPECT_EQ(r.actions, std::vector{notify("Automatic recovery gave up after 1 attempts.")});
}

TEST(StateMachineRetry, JitteredDelayNeverBelowTheRule) {
    // The delay of 0.2 s lies below the lower bound of 1 s. Getting exactly 121.0 shows that the
    // bound is applied to the jittered value, not before it. The fixed seed keeps the random part
    // repeatable.
    RecoveryStateMachine m({}, RetryPolicy({0.2}, 60.0, 0.5, RetryPolicy::seeded(3)));
    to_verifying(m);
    m.step(Observation{.now = 120, .exited = {client(20, CP::UNKNOWN)}});
    EXPECT_EQ(*m.next_check_at(), 121.0);
    EXPECT_EQ(m.health().detail, "next attempt in 1s");
}

TEST(StateMachineLaunchResult, IgnoredWithoutAVerification) {
    RecoveryStateMachine m({}, no_jitter());
    m.on_launch_result(5, "x", 1);
    to_native_wait(m);
    m.pause(101);
    // The report arrives after the user paused. It must neither leave PAUSED nor add a failure,
    // although it carries an error; a result counts only while a launch is being verified.
    m.on_launch_result(5, "x", 102);
    const auto r = m.step(Observation{.now = 103});
    EXPECT_EQ(r.transitions.size(), 1u); // only the pause
    EXPECT_EQ(m.phase(), P::PAUSED);
    EXPECT_EQ(m.incident()->failures, 0);
}

TEST(StateMachineLaunchResult, EmptyErrorIsNoError) {
    RecoveryStateMachine m({}, no_jitter());
    to_checking(m);
    m.step(Observation{.now = 110, .network_up = true, .server_reachable = true});
    // An empty text is handled like an absent one: the pid is stored, the launch is no longer
    // pending, and verification goes on. Treating it as an error would send a successful launch
    // into RETRY_WAIT.
    m.on_launch_result(20, "", 110);
    EXPECT_EQ(m.phase(), P::VERIFYING);
    EXPECT_EQ(m.incident()->launched_pid, 20);
    EXPECT_FALSE(m.incident()->launch_pending);
}

} // namespace
} // namespace halvex
