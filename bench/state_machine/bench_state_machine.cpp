// Cost of one state machine step for 1, 10 and 100 clients of the monitored server.

#include "core/state_machine.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace halvex;

// Times single steps of the recovery state machine, and its health report, against hand-made
// client snapshots. Each benchmark brings the machine into the wanted state first, then reuses one
// observation and changes only its time, so building clients is not measured. The snapshots differ
// in pid; the phase comes from the caller and the remaining values are shared.
std::vector<ClientSnapshot> make_clients(int n, ClientPhase phase) {
    std::vector<ClientSnapshot> clients;
    for (int i = 0; i < n; ++i) {
        ClientSnapshot c;
        c.pid = 1000 + i;
        c.create_time = 1.0;
        c.server = "srv";
        c.phase = phase;
        c.last_attempt_time = 100.0;
        c.last_disconnect_time = 100.0;
        c.last_disconnect_reason = 2308;
        c.connected_since = 50.0;
        c.session_id = "2";
        c.tcp_established = true;
        c.error_dialog = false;
        clients.push_back(c);
    }
    return clients;
}

// A healthy session: every client connected, the machine watching.
void BM_StepMonitoringConnected(benchmark::State& state) {
    RecoveryStateMachine m;
    m.start(0);
    Observation obs;
    obs.clients = make_clients(static_cast<int>(state.range(0)), ClientPhase::CONNECTED);
    obs.network_up = true;
    double now = 1.0;
    for (auto _ : state) {
        obs.now = now;
        now += 2.0;
        benchmark::DoNotOptimize(m.step(obs));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StepMonitoringConnected)->Arg(1)->Arg(10)->Arg(100);

// The native wait, where every step scans all clients' attempt times and dialogs.
void BM_StepNativeWait(benchmark::State& state) {
    RecoveryPolicy policy;
    // The clock gains 2 seconds per step, so limits this large are out of reach and the machine is
    // not timed out of the wait.
    policy.native_max_wait_s = 1e12;
    policy.native_idle_s = 1e12;
    RecoveryStateMachine m(policy);
    m.start(0);
    Observation first;
    first.now = 100;
    first.clients = make_clients(static_cast<int>(state.range(0)), ClientPhase::DISCONNECTED);
    RdpEvent e;
    // Matches the first snapshot: pid 1000, time 100 and reason 2308. This untimed step takes the
    // machine into the native wait.
    e.event_id = EVT_DISCONNECTED;
    e.pid = 1000;
    e.time = 100;
    e.data = {{"Value", "2308"}};
    first.events = {e};
    m.step(first);
    Observation obs = first;
    // The disconnect was delivered once; leaving it in would replay it on each timed step.
    obs.events.clear();
    double now = 102.0;
    for (auto _ : state) {
        obs.now = now;
        now += 2.0;
        benchmark::DoNotOptimize(m.step(obs));
    }
    // Confirms that the timed steps ran in the intended phase.
    if (m.phase() != Phase::NATIVE_RECONNECT_WAIT) {
        state.SkipWithError("left the native wait");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StepNativeWait)->Arg(1)->Arg(10)->Arg(100);

// The health report built for every status.
void BM_Health(benchmark::State& state) {
    RecoveryStateMachine m;
    m.start(0);
    Observation obs;
    obs.now = 1;
    obs.clients = make_clients(static_cast<int>(state.range(0)), ClientPhase::DISCONNECTED);
    // One step gives the machine disconnected clients to report on before health is timed.
    m.step(obs);
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.health());
    }
}
BENCHMARK(BM_Health)->Arg(1)->Arg(100);

} // namespace

BENCHMARK_MAIN();
