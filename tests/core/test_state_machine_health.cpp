// The health report's rules, in their order of precedence.

#include "core/format.hpp"
#include "test_state_machine_support.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace halvex {
namespace {

using namespace halvex::test;
using CP = ClientPhase;
using HS = HealthState;
using C = Confidence;

// Checks which state, confidence and text health() reports when several rules could apply. A row's
// setup drives a fresh machine with steps at explicit times, health_after reads the report, and
// the Rules loop compares it with the expected one. Times are plain numbers handed to the machine,
// so the countdown texts can be worked out by hand. Failed recovery has its own test because it
// needs a different policy, and the last test pins the number and pid list formatting.
struct Case {
    std::string name;
    std::function<void(RecoveryStateMachine&)> setup;
    std::vector<ClientSnapshot> clients; // the latest step's clients, seen in a paused step
    HealthReport expected;
};

// Takes the snapshot by value, so the caller's client stays unchanged. The optional has three
// meanings here: true, false and not determined.
ClientSnapshot with_tcp(ClientSnapshot c, std::optional<bool> tcp) {
    c.tcp_established = tcp;
    return c;
}

// Brings the machine into a phase, then lets it see `clients` without deciding anything:
// a step while paused keeps the latest clients, and resuming restores the phase only for
// MONITORING. So phases other than MONITORING use their own setups' clients.
HealthReport health_after(const Case& k) {
    // A new machine for every row keeps phases and clients from leaking between rows.
    RecoveryStateMachine m({}, no_jitter());
    k.setup(m);
    return m.health();
}

// Uses one time for all three calls, so no time passes between them. The step must come between
// pause and start: run before the pause, it could make the machine act on the clients.
void monitoring_with(RecoveryStateMachine& m, std::vector<ClientSnapshot> clients, double now) {
    to_monitoring(m);
    m.pause(now);
    m.step(Observation{.now = now, .clients = std::move(clients)});
    m.start(now);
}

TEST(StateMachineHealth, Rules) {
    // Its TCP state is left undetermined; rows that need true or false go through with_tcp.
    auto c4312 = connected(4312);
    const std::vector<Case> cases{
        {"stopped", [](auto&) {}, {}, {HS::STOPPED, C::CONFIRMED, "monitoring stopped"}},
        {"paused beats a connected client",
         [](auto& m) {
             to_monitoring(m);
             m.pause(1);
             // The connected client alone would give CONNECTED, so a PAUSED result shows that the
             // pause is tested first.
             m.step(Observation{.now = 1, .clients = {connected(1)}});
         },
         {},
         {HS::PAUSED, C::CONFIRMED, "monitoring paused; no automatic actions"}},
        {"connected, no established TCP",
         [c4312](auto& m) { monitoring_with(m, {with_tcp(c4312, false)}, 5); },
         {},
         {HS::CONNECTED, C::INFERRED,
          "pid 4312: session event 1027 seen but no ESTABLISHED TCP to server"}},
        {"connected, TCP undetermined",
         [c4312](auto& m) { monitoring_with(m, {c4312}, 5); },
         {},
         {HS::CONNECTED, C::CONFIRMED, "logged on to session 2 (mstsc PID 4312)"}},
        {"connected without session id",
         [c4312](auto& m) {
             auto c = with_tcp(c4312, true);
             c.session_id.reset();
             monitoring_with(m, {c}, 5);
         },
         {},
         {HS::CONNECTED, C::CONFIRMED, "logged on to session ? (mstsc PID 4312)"}},
        {"connected with an empty session id",
         [c4312](auto& m) {
             auto c = c4312;
             // An empty id is present but must print as "?", just like the missing id in the row
             // above.
             c.session_id = "";
             monitoring_with(m, {c}, 5);
         },
         {},
         {HS::CONNECTED, C::CONFIRMED, "logged on to session ? (mstsc PID 4312)"}},
        {"first connected client decides",
         [](auto& m) {
             // The UNKNOWN client is passed over although it comes first. Pid 7 then decides with
             // INFERRED; had pid 8 been picked, the report would be CONFIRMED.
             monitoring_with(
                 m, {client(1, CP::UNKNOWN), with_tcp(connected(7), false), connected(8)}, 5);
         },
         {},
         {HS::CONNECTED, C::INFERRED,
          "pid 7: session event 1027 seen but no ESTABLISHED TCP to server"}},
        {"connected client wins over a recovery phase",
         [](auto& m) {
             to_retry_wait(m);
             m.pause(121);
             // Stepping while paused stores the client without the machine reacting to it;
             // reconnect_now then leaves the pause for a recovery phase.
             m.step(Observation{.now = 121, .clients = {connected(3)}});
             m.reconnect_now(122); // CHECKING, clients still include the connected one
         },
         {},
         {HS::CONNECTED, C::CONFIRMED, "logged on to session 2 (mstsc PID 3)"}},
        {"native wait with grace left",
         [](auto& m) {
             to_native_wait(m);
             // The grace ends at 160, so 160 - 115.4 = 44.6 seconds remain, shown as 45.
             m.step(Observation{.now = 115.4, .clients = {disconnected(10, 2308, 115)}});
         },
         {},
         {HS::DISCONNECTED, C::CONFIRMED,
          "waiting for Windows built-in reconnect; Halvex takes over in >= 45s if Windows gives "
          "up"}},
        {"native wait, grace over",
         [](auto& m) {
             to_native_wait(m);
             // Exactly at the deadline nothing is left, so the text drops the countdown. The
             // report still waits for Windows: the end of the grace alone does not start a
             // takeover while the client is connecting.
             m.step(Observation{.now = 160.0, .clients = {client(10, CP::CONNECTING)}});
         },
         {},
         {HS::DISCONNECTED, C::CONFIRMED,
          "waiting for Windows built-in reconnect; Halvex takes over as soon as Windows gives "
          "up"}},
        {"native wait, half a second left rounds to even",
         [](auto& m) {
             to_native_wait(m);
             // 160 - 157.5 = 2.5 is a tie and goes to the even 2; rounding half up would print 3.
             m.step(Observation{.now = 157.5, .clients = {client(10, CP::CONNECTING)}});
         },
         {},
         {HS::DISCONNECTED, C::CONFIRMED,
          "waiting for Windows built-in reconnect; Halvex takes over in >= 2s if Windows gives "
          "up"}},
        {"checking", to_checking, {}, {HS::RECOVERING, C::INFERRED, "checking network/server"}},
        {"verifying", to_verifying, {}, {HS::RECOVERING, C::INFERRED, "verifying attempt #1"}},
        {"retry wait",
         [](auto& m) {
             to_retry_wait(m); // next check at 125
             // 125 - 115.4 = 9.6 seconds, shown as 10.
             m.step(Observation{.now = 115.4});
         },
         {},
         {HS::RECOVERING, C::INFERRED, "next attempt in 10s"}},
        {"retry wait overdue",
         [](auto& m) {
             to_checking(m);
             m.step(Observation{.now = 110, .network_up = true, .server_reachable = true});
             m.step(Observation{.now = 200});            // launch unreported: nothing happens
             // The result carries time 100, earlier than the last step at 200. The remainder is
             // 105 - 200 = -95, which must show as 0 and not as a negative wait.
             m.on_launch_result(std::nullopt, "x", 100); // retry due at 105
         },
         {},
         {HS::RECOVERING, C::INFERRED, "next attempt in 0s"}},
        {"waiting for the server",
         [](auto& m) {
             to_checking(m);
             // The detail text is the same as for a missing network; only the state tells the two
             // apart.
             m.step(Observation{.now = 110, .server_reachable = false});
         },
         {},
         {HS::SERVER_UNREACHABLE, C::CONFIRMED, "waiting for network/server to come back"}},
        {"waiting for the network",
         to_waiting_network,
         {},
         {HS::NETWORK_UNAVAILABLE, C::CONFIRMED, "waiting for network/server to come back"}},
        {"needs the user",
         to_auth_required,
         {},
         {HS::AUTHENTICATION_REQUIRED, C::INFERRED,
          "Remote Desktop needs user input (credentials/MFA/certificate); no automatic action"}},
        {"connecting beats an UNKNOWN client with TCP",
         [](auto& m) {
             // The UNKNOWN client comes first and would give CONNECTED by its TCP connection, so
             // this shows that rule order decides, not client order.
             monitoring_with(m, {with_tcp(client(1, CP::UNKNOWN), true), client(2, CP::CONNECTING)},
                             5);
         },
         {},
         {HS::CONNECTING, C::CONFIRMED, "client is connecting"}},
        {"transport connected",
         [](auto& m) { monitoring_with(m, {client(1, CP::TRANSPORT_CONNECTED)}, 5); },
         {},
         {HS::CONNECTING, C::CONFIRMED, "client is connecting"}},
        {"unknown with TCP",
         [](auto& m) {
             // The client with TCP is second on purpose: the rule must look past the first client.
             monitoring_with(m, {client(1, CP::UNKNOWN), with_tcp(client(2, CP::UNKNOWN), true)},
                             5);
         },
         {},
         {HS::CONNECTED, C::INFERRED,
          "client has an established TCP connection to the server; no session event seen yet"}},
        {"unknown",
         [](auto& m) { monitoring_with(m, {client(1, CP::UNKNOWN)}, 5); },
         {},
         {HS::UNKNOWN, C::UNKNOWN, "client running, no correlated event yet"}},
        {"closed by the user beats no client",
         [](auto& m) {
             to_monitoring(m);
             // This step runs unpaused because the machine has to process the event. It carries no
             // clients, so the "no Remote Desktop client open" rule would match too if it were
             // tested earlier.
             m.step(Observation{.now = 5, .events = {disconnect_event(1, 1, 5)}});
         },
         {},
         {HS::DISCONNECTED, C::CONFIRMED, "closed by user; automatic recovery not triggered"}},
        {"no client before the first step",
         [](auto& m) { m.start(0); },
         {},
         {HS::DISCONNECTED, C::INFERRED, "no Remote Desktop client open for this server"}},
        {"client disconnected",
         [](auto& m) { monitoring_with(m, {disconnected(1, 1, 3)}, 5); },
         {},
         {HS::DISCONNECTED, C::CONFIRMED, "client disconnected"}},
    };
    for (const auto& k : cases) {
        // Adds the row's name to a failure message, as all rows share one EXPECT line.
        SCOPED_TRACE(k.name);
        EXPECT_EQ(health_after(k), k.expected);
    }
}

// Builds its own machine because health_after always uses the default policy.
TEST(StateMachineHealth, RecoveryFailed) {
    RecoveryPolicy policy;
    policy.auto_reconnect = false;
    RecoveryStateMachine m(policy, no_jitter());
    to_recovery_failed(m);
    EXPECT_EQ(m.health(), (HealthReport{HS::RECOVERY_FAILED, C::CONFIRMED,
                                        "automatic recovery stopped; use Reconnect Now"}));
}

TEST(NoDecimals, RoundsHalfToEven) {
    // Ties go to the even neighbour: 0.5 gives 0, 1.5 and 2.5 both give 2. Values rounding to zero
    // from below must print "0", not "-0". The last value is exact in a double, so it is a true
    // tie, and it must print in full without an exponent.
    const std::vector<std::pair<double, std::string>> cases{
        {0.5, "0"},    {1.5, "2"},   {2.5, "2"},     {3.5, "4"},
        {2.4999, "2"}, {2.51, "3"},  {-0.4, "0"},    {-0.5, "0"},
        {-1.5, "-2"},  {59.6, "60"}, {300.0, "300"}, {1e15 + 0.5, "1000000000000000"}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(format_no_decimals(value), text) << value;
    }
    // An empty list still prints its brackets.
    EXPECT_EQ(format_pid_list({}), "[]");
    EXPECT_EQ(format_pid_list({4312, 5120}), "[4312, 5120]");
}

} // namespace
} // namespace halvex
