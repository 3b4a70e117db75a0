// One tracker tick as the engine drives it: the live list, a batch of events, prune, clients.
#include "core/connection_tracker.hpp"
#include "core/rdp_events.hpp"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using halvex::ConnectionTracker;
using halvex::RdpEvent;

// Measures tracker ticks with a fixed live list and with one where a process is replaced on each
// iteration. Both set the live processes first, then ingest events, prune and read the clients. A
// first round outside the timing gives the tracker known connections to work on. Pids start at
// 1000 and link events to live processes, while times are plain seconds that advance by 2 per
// iteration.
std::string name(const char* prefix, std::int64_t n) {
    std::string text = prefix;
    text += std::to_string(n);
    return text;
}

// A null value leaves the data list empty, as the session-connected events here need; otherwise
// the text becomes a single "Value" item.
RdpEvent event(int id, std::int64_t pid, double time, const std::string& activity,
               const char* value) {
    RdpEvent e;
    e.event_id = id;
    e.pid = pid;
    e.time = time;
    e.activity_id = activity;
    if (value != nullptr) {
        e.data.emplace_back("Value", value);
    }
    return e;
}

void BM_TrackerTick(benchmark::State& state) {
    const auto count = static_cast<std::int64_t>(state.range(0));
    ConnectionTracker tracker({"srv01", "srv01.corp.local"});
    halvex::LiveProcesses live;
    for (std::int64_t i = 0; i < count; ++i) {
        // Creation at 100.0 comes before the first event at 101.0, so the events fall within the
        // process's lifetime.
        live.emplace_back(1000 + i, 100.0);
    }
    // Every client connects once; half of them to the monitored server.
    tracker.set_live_processes(live);
    for (std::int64_t i = 0; i < count; ++i) {
        // The connecting event, the connected event and the later batch share this activity id, so
        // they describe one connection.
        const auto activity = name("act-", i);
        tracker.ingest(event(halvex::EVT_CONNECTING, 1000 + i, 101.0, activity,
                             i % 2 == 0 ? "srv01:3389" : "other-host"));
        tracker.ingest(event(halvex::EVT_SESSION_CONNECTED, 1000 + i, 102.0, activity, nullptr));
    }
    tracker.prune(103.0);

    // Each tick brings one event per tracked process: a disconnect, then a reconnection.
    std::vector<RdpEvent> batch;
    for (std::int64_t i = 0; i < count; ++i) {
        // The disconnect goes in before the reconnection, so each replay ends on a connected
        // event. With 1000 processes one tick ingests 2000 events.
        batch.push_back(event(halvex::EVT_DISCONNECTED, 1000 + i, 104.0, name("act-", i), "2308"));
        batch.push_back(
            event(halvex::EVT_SESSION_CONNECTED, 1000 + i, 105.0, name("act-", i), nullptr));
    }
    // Starts after the last batch event at 105.0. The batch is replayed with its original times
    // while this clock moves on.
    double now = 106.0;
    for (auto _ : state) {
        tracker.set_live_processes(live);
        for (const auto& e : batch) {
            benchmark::DoNotOptimize(tracker.ingest(e));
        }
        benchmark::DoNotOptimize(tracker.prune(now));
        benchmark::DoNotOptimize(tracker.clients());
        benchmark::DoNotOptimize(tracker.unbound_live_pids());
        now += 2.0;
    }
    state.counters["processes"] = static_cast<double>(count);
}

BENCHMARK(BM_TrackerTick)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The live list changes every tick (one process swapped), so the live index is rebuilt.
void BM_TrackerTickChangingList(benchmark::State& state) {
    const auto count = static_cast<std::int64_t>(state.range(0));
    ConnectionTracker tracker({"srv01"});
    halvex::LiveProcesses live;
    for (std::int64_t i = 0; i < count; ++i) {
        live.emplace_back(1000 + i, 100.0);
    }
    tracker.set_live_processes(live);
    for (std::int64_t i = 0; i < count; ++i) {
        tracker.ingest(event(halvex::EVT_CONNECTING, 1000 + i, 101.0, name("a", i), "srv01"));
    }
    tracker.prune(102.0);
    double now = 103.0;
    // First pid not yet used: with 10 processes the list holds 1000 to 1009 and this is 1010.
    std::int64_t next = 1000 + count;
    for (auto _ : state) {
        // Dropping the oldest entry and appending one keeps the list at `count` entries, so the
        // load stays constant however long the benchmark runs.
        live.erase(live.begin());
        live.emplace_back(next, now);
        tracker.set_live_processes(live);
        // The new pid is already in the live list when its event arrives, and both carry the same
        // time.
        tracker.ingest(event(halvex::EVT_CONNECTING, next, now, name("b", next), "srv01"));
        benchmark::DoNotOptimize(tracker.prune(now));
        benchmark::DoNotOptimize(tracker.clients());
        ++next;
        now += 2.0;
    }
}

BENCHMARK(BM_TrackerTickChangingList)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
