// One engine tick of a healthy session, the platform replaced by in-memory fakes: what the loop
// itself costs on top of the platform calls.

#include "config.hpp"
#include "core/engine.hpp"
#include "engine_fakes.hpp"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

namespace {

using namespace halvex;
using namespace halvex::test;

// Builds an engine on in-memory fakes, gives it connected clients and times its tick while the
// session stays healthy. The processes, events and TCP state are filled in before bootstrap; the
// start command and one untimed tick follow, so start-up work stays out of the result. A manual
// clock moves time, so no iteration waits.
void BM_EngineTickHealthy(benchmark::State& state) {
    spdlog::set_level(spdlog::level::off);
    ManualClock clock;
    auto events = std::make_shared<FakeEventSource>();
    auto processes = std::make_shared<FakeProcesses>();
    auto network = std::make_shared<FakeNetwork>();
    auto launcher = std::make_shared<FakeLauncher>();
    auto store = std::make_shared<FakeStore>();
    AppConfig config;
    config.profile.host = "srv.example";

    std::set<std::int64_t> tcp;
    for (int i = 0; i < state.range(0); ++i) {
        const std::int64_t pid = 100 + i;
        // Each client's process starts 110 seconds before the current clock, and its session is
        // connected 98 seconds before it.
        const double t = clock.wall - 100;
        processes->add(pid, t - 10);
        events->write(EVT_CONNECTING, pid, t, value_item("srv.example"));
        events->write(EVT_TRANSPORT_CONNECTED, pid, t + 1);
        events->write(EVT_SESSION_CONNECTED, pid, t + 2, {{"SessionId", "2"}});
        tcp.insert(pid);
    }
    processes->tcp = tcp;

    int ticks = 0;
    Listener listener;
    // Counts the ticks the listener is told about; this becomes the item count.
    listener.on_tick = [&ticks](const EngineStatus&) { ++ticks; };
    MonitorEngine engine(config.engine_settings(), events, processes, network, launcher, store,
                         listener, clock.clock());
    engine.bootstrap();
    engine.submit("start");
    engine.tick();

    for (auto _ : state) {
        clock.advance(2.0); // probe and TCP check every 15 s, as configured
        benchmark::DoNotOptimize(engine.tick());
    }
    // Checked once after the loop: a session that left MONITORING would have timed a different
    // path.
    if (engine.machine().phase() != Phase::MONITORING) {
        state.SkipWithError("the session did not stay healthy");
    }
    state.SetItemsProcessed(ticks);
}
BENCHMARK(BM_EngineTickHealthy)->Arg(1)->Arg(10);

} // namespace

BENCHMARK_MAIN();
