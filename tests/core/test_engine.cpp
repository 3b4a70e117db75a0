// The monitor engine's tick against in-memory fakes of the platform.

#include "config.hpp"
#include "core/engine.hpp"
#include "engine_fakes.hpp"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <thread>
#include <utility>

namespace halvex {
namespace {

using namespace halvex::test;

// Both the profile's host and the name in the events of the fake clients, which is what credits
// those events to the monitored server. It has no port, so the events leave the port open.
constexpr const char* HOST = "srv.example";

// Captures the engine's log lines (message text only).
class LogCapture {
public:
    // spdlog's registry is global and refuses a second logger of the same name, so an earlier one
    // is dropped first. Tests declare the capture before the Rig: the logger is then registered
    // when the engine is built, and unregistered only after the engine is gone.
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(500)) {
        spdlog::drop("halvex.core.engine");
        auto logger = std::make_shared<spdlog::logger>("halvex.core.engine", sink_);
        // The level comes before the text, so a search for "error monitor tick failed" checks the
        // level as well as the message.
        logger->set_pattern("%l %v");
        // A new logger starts at info, which would hide the debug line that the test of the
        // cancelled probe looks for.
        logger->set_level(spdlog::level::trace);
        spdlog::register_logger(logger);
    }
    ~LogCapture() { spdlog::drop("halvex.core.engine"); }

    std::vector<std::string> lines() const { return sink_->last_formatted(); }
    // Counts lines, not hits: a line that holds the text twice adds one.
    int count(const std::string& needle) const {
        int n = 0;
        for (const auto& line : lines()) {
            n += line.find(needle) != std::string::npos ? 1 : 0;
        }
        return n;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Subclass that can hand the engine a result the machine would not produce in one tick.
class OpenEngine : public MonitorEngine {
public:
    using MonitorEngine::_execute;
    using MonitorEngine::MonitorEngine;
};

// Holds one engine together with its fakes, clock and recorded callbacks. The fakes exist from the
// start but the engine only after build(), so a test can first change the config or replace a
// fake. The listener's lambdas keep the address of this Rig, so it must stay where it is once
// built.
struct Rig {
    ManualClock clock;
    std::shared_ptr<FakeEventSource> events = std::make_shared<FakeEventSource>();
    std::shared_ptr<FakeProcesses> processes = std::make_shared<FakeProcesses>();
    std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
    AppConfig config;
    std::vector<std::string> journal; // callbacks and store writes, in order
    // ticks counts on_tick callbacks, not calls of tick(): a tick that throws halfway adds none.
    int statuses = 0, ticks = 0, heartbeats = 0;
    std::vector<std::string> notifications;
    std::vector<Transition> transitions;
    std::vector<std::int64_t> seen_events;
    // Declared last and so destroyed first, while the journal and counters that its callbacks
    // write to still exist.
    std::unique_ptr<OpenEngine> engine;

    Rig() {
        config.profile.name = "Work";
        config.profile.host = HOST;
        // Without the random part, the delays can be compared exactly, such as "retry in 5s".
        config.settings.retry_jitter = 0;
        // Through this link a successful close also takes the process off the fake list. Tests
        // that need the closed process to remain listed set the pointer to null.
        launcher->processes = processes;
        launcher->launch_create_time = clock.wall;
        store->journal = &journal;
    }

    // Takes the config and the fake pointers as they are at the call, so replacements must come
    // before it. The engine shares the fakes, so later changes inside them still reach it.
    void build() {
        Listener listener;
        listener.on_status = [this](const EngineStatus&) {
            ++statuses;
            journal.push_back("on_status");
        };
        // Ticks, heartbeats and notifications stay out of the journal; a line for each tick would
        // blur the order of events, transitions and store writes that it is there to show.
        listener.on_tick = [this](const EngineStatus&) { ++ticks; };
        listener.on_heartbeat = [this](const EngineStatus&) { ++heartbeats; };
        listener.on_notify = [this](const std::string& m) { notifications.push_back(m); };
        listener.on_transition = [this](const Transition& t, const EngineStatus&) {
            transitions.push_back(t);
            journal.push_back("on_transition");
        };
        listener.on_event = [this](const RdpEvent& e) {
            seen_events.push_back(e.record_id);
            journal.push_back("on_event");
        };
        listener.on_action = [this](const std::string& kind, std::optional<std::int64_t>,
                                    const std::string& result, const std::string&) {
            journal.push_back("on_action " + kind + " " + result);
        };
        engine = std::make_unique<OpenEngine>(config.engine_settings(), events, processes, network,
                                              launcher, store, listener, clock.clock());
    }

    // A client of the monitored server, logged on, known from the history.
    void connected_client(std::int64_t pid) {
        // The logon lies 100 to 98 s back and the process is 10 s older, created at wall - 110, so
        // its events cannot be refused as older than the process.
        const double t = clock.wall - 100;
        processes->add(pid, t - 10);
        // Only this event names the host. The next two are credited through the pid, as for a real
        // client.
        events->write(EVT_CONNECTING, pid, t, value_item(HOST));
        events->write(EVT_TRANSPORT_CONNECTED, pid, t + 1);
        events->write(EVT_SESSION_CONNECTED, pid, t + 2, {{"SessionId", "2"}});
    }

    // Built, the history replayed and monitoring started, before the first tick.
    void start() {
        build();
        engine->bootstrap();
        // Only queued here; the first tick applies it.
        engine->submit("start");
    }

    // The clock moves before the tick, and the seconds add up over the calls: 2, 13 and 15 put the
    // ticks at 2, 15 and 30 s after the first.
    EngineStatus tick_after(double seconds) {
        clock.advance(seconds);
        return engine->tick();
    }
};

// Follows the timers over ticks at 0, 2, 15 and 30 s. Probe and TCP check run at 0 and again at
// 15, the heartbeat at 0 and 30, and on_status is called just for the change that the first tick
// brings.
TEST(EngineTick, FirstTickProbesAndReportsSecondDoesNot) {
    Rig rig;
    rig.connected_client(100);
    rig.start();

    const auto first = rig.engine->tick();
    EXPECT_EQ(rig.network->probe_calls, 1);
    EXPECT_EQ(rig.processes->tcp_calls, 1);
    EXPECT_EQ(rig.network->resolve_calls, 2); // for the replay, and for the check
    EXPECT_EQ(rig.processes->last_server_ips, std::set<std::string>{"10.0.0.5"});
    EXPECT_EQ(rig.processes->last_port, 3389);
    EXPECT_EQ((std::tuple{rig.statuses, rig.ticks, rig.heartbeats}), (std::tuple{1, 1, 1}));
    EXPECT_EQ(first.phase, Phase::MONITORING);
    EXPECT_EQ(first.health.state, HealthState::CONNECTED);
    EXPECT_EQ(first.server, "srv.example:3389");
    EXPECT_EQ(first.profile, "Work");
    EXPECT_EQ(first.last_reason, "monitoring started");
    EXPECT_EQ(first.server_reachable, true);
    EXPECT_EQ(first.retry_delays, (std::vector<double>{5, 10, 20, 30, 60}));

    rig.tick_after(2);
    EXPECT_EQ(rig.network->probe_calls, 1);
    EXPECT_EQ(rig.processes->tcp_calls, 1);
    // Nothing the status signature covers has changed, so on_tick is called again but on_status is
    // not.
    EXPECT_EQ((std::tuple{rig.statuses, rig.ticks, rig.heartbeats}), (std::tuple{1, 2, 1}));
    // Connected clients need no dialog check.
    EXPECT_EQ(rig.processes->dialog_calls, 0);

    rig.tick_after(13); // 15 s after the first: both timers due again
    EXPECT_EQ(rig.network->probe_calls, 2);
    EXPECT_EQ(rig.processes->tcp_calls, 2);
    EXPECT_EQ(rig.network->resolve_calls, 3); // the names are refreshed at every check
    EXPECT_EQ(rig.heartbeats, 1);
    rig.tick_after(15); // 30 s after the first heartbeat
    EXPECT_EQ(rig.heartbeats, 2);
}

// The arguments are the period and the time the tick took. 2.0 - 1.5 leaves 0.5; 2.0 - 1.95 would
// leave 0.05 and is raised to 0.1; a tick of 5 s, longer than the period, also gives 0.1 and not a
// negative wait.
TEST(EngineLoop, WaitKeepsThePeriodButNeverBelowATenth) {
    EXPECT_DOUBLE_EQ(MonitorEngine::loop_wait(2.0, 1.5), 0.5);
    EXPECT_DOUBLE_EQ(MonitorEngine::loop_wait(2.0, 5.0), 0.1);
    EXPECT_DOUBLE_EQ(MonitorEngine::loop_wait(2.0, 1.95), 0.1);
    EXPECT_DOUBLE_EQ(MonitorEngine::loop_wait(2.0, 0.0), 2.0);
}

// The tick takes commands off the queue before it reads events. A read that throws must not lose
// them, so the machine is in MONITORING even though the tick failed.
TEST(EngineLoop, FailingReadIsLoggedAndTheDrainedCommandStillApplies) {
    LogCapture log;
    Rig rig;
    rig.build();
    StopFlag stop;
    rig.events->fail_new = "event channel unavailable";
    // Stop during the failing tick: the loop then ends without waiting.
    rig.events->on_read_new = [&] { stop.set(); };
    rig.engine->submit("start");
    rig.engine->run(stop);

    // Nobody called bootstrap here: run did the replay itself, hence the single read_all.
    EXPECT_TRUE(rig.engine->bootstrapped());
    EXPECT_EQ(rig.events->read_all_calls, 1);
    EXPECT_EQ(rig.events->read_new_calls, 1);
    EXPECT_EQ(log.count("error monitor tick failed"), 1);
    EXPECT_EQ(log.count("event channel unavailable"), 1);
    EXPECT_EQ(log.count("command: start"), 1);
    EXPECT_EQ(rig.engine->machine().phase(), Phase::MONITORING);
    EXPECT_EQ(rig.ticks, 0); // the rest of the failed tick was skipped
}

// The stop calls off a probe in progress: the tick ends there without an error line.
TEST(EngineLoop, ProbeCalledOffByTheStopIsNoFailure) {
    // Owns the stop flag so that the probe can set it in the middle of a tick, at a point the test
    // could not hit from outside.
    struct CalledOff : FakeNetwork {
        StopFlag stop;
        bool tcp_reachable(const std::string&, int) override {
            ++probe_calls;
            stop.set(); // what stopping the engine does, before the probe's wait sees it
            throw Cancelled("network probe cancelled");
        }
    };
    LogCapture log;
    Rig rig;
    auto network = std::make_shared<CalledOff>();
    // Has to come before build, which hands the engine whatever rig.network points to.
    rig.network = network;
    rig.build();
    rig.engine->submit("start");
    rig.engine->run(network->stop);

    EXPECT_EQ(network->probe_calls, 1);
    // Searched without a level, so the message is ruled out at every level.
    EXPECT_EQ(log.count("monitor tick failed"), 0);
    EXPECT_EQ(log.count("debug monitor tick cut short by the stop: network probe cancelled"), 1);
}

// run catches the replay's error, logs it and returns before the first read of new events. If it
// went on to its loop, this test would never end, since nothing sets the flag.
TEST(EngineLoop, FailingReplayEndsTheLoopWithoutATick) {
    struct BrokenChannel : FakeEventSource {
        std::vector<RdpEvent> read_all() override { throw std::runtime_error("no channel"); }
    };
    LogCapture log;
    Rig rig;
    auto broken = std::make_shared<BrokenChannel>();
    rig.events = broken;
    rig.build();
    StopFlag stop;
    rig.engine->run(stop); // returns although nobody set the flag
    EXPECT_FALSE(rig.engine->bootstrapped());
    EXPECT_EQ(broken->read_new_calls, 0);
    EXPECT_EQ(log.count("no channel"), 1);
    EXPECT_THROW(rig.engine->bootstrap(), std::runtime_error); // direct callers get the error
}

TEST(EngineLoop, StopFromAnotherThreadEndsTheWait) {
    Rig rig;
    // Far longer than the test should take, so a wait that ignored the flag would show up as a 30
    // s run.
    rig.config.settings.tick_interval_s = 30;
    rig.build();
    StopFlag stop;
    std::atomic<bool> ticked{false};
    rig.events->on_read_new = [&] { ticked = true; };
    std::thread runner([&] { rig.engine->run(stop); });
    // Waits until the other thread is inside its first tick. A stop set earlier could end the loop
    // before any tick, and the count below would be 0.
    while (!ticked) {
        std::this_thread::yield();
    }
    stop.set(); // ends the 30 s wait at once
    runner.join();
    // Read after join, because ticks is a plain int that the runner thread writes.
    EXPECT_EQ(rig.ticks, 1);
}

// Follows one outage from crash to recovery: the exit is seen at 2 s, held back in case a
// disconnect event is still to come, and acted on at 8 s. That one tick opens the incident, probes
// the server, launches a client and binds it.
TEST(EngineTick, CrashedClientIsRelaunchedInTheSameTick) {
    Rig rig;
    rig.connected_client(100);
    rig.start();
    rig.engine->tick();

    rig.processes->remove(100);
    rig.tick_after(2); // the exit waits for a late disconnect event
    EXPECT_EQ(rig.engine->machine().phase(), Phase::MONITORING);
    // The ticks come at 0, 2 and 8 s and the timer at 15, so a probe at 8 s can only be a forced
    // one.
    const int probes = rig.network->probe_calls;

    const auto status = rig.tick_after(6);           // settled, probe not due
    EXPECT_EQ(rig.network->probe_calls, probes + 1); // the forced probe of the second step
    ASSERT_EQ(rig.launcher->launches.size(), 1u);
    EXPECT_EQ(rig.launcher->launches[0].host, HOST);
    EXPECT_EQ(rig.launcher->launches[0].port, 3389);
    EXPECT_FALSE(rig.launcher->launches[0].rdp_file.has_value());
    EXPECT_EQ(status.phase, Phase::VERIFYING);
    EXPECT_EQ(status.last_reason, "launching Remote Desktop (attempt #1)");
    // The launched client is watched from this tick on.
    ASSERT_EQ(status.clients.size(), 1u);
    EXPECT_EQ(status.clients[0].pid, 7000);
    EXPECT_EQ(status.clients[0].phase, ClientPhase::UNKNOWN);
    EXPECT_EQ(rig.engine->machine().incident()->launched_pid, 7000);
    ASSERT_EQ(rig.store->actions.size(), 1u);
    EXPECT_EQ(rig.store->actions[0].result, "launched");
    EXPECT_EQ(rig.store->actions[0].pid, 7000);
    EXPECT_EQ(rig.store->actions[0].incident_id, 1);
    EXPECT_EQ(rig.store->actions[0].message, "fallback reconnect attempt #1");
    EXPECT_EQ(rig.notifications,
              std::vector<std::string>{"Remote Desktop disconnected: client 100 exited without a "
                                       "disconnect event (crash/kill)"});

    // Its session confirms the recovery.
    rig.events->write(EVT_CONNECTING, 7000, rig.clock.wall, value_item(HOST));
    // One second ahead of the clock when written, but the tick comes 3 s later, so the event lies
    // in the past by then.
    rig.events->write(EVT_SESSION_CONNECTED, 7000, rig.clock.wall + 1, {{"SessionId", "3"}});
    const auto back = rig.tick_after(3);
    EXPECT_EQ(back.phase, Phase::MONITORING);
    // The session of the launched client 7000 ends the incident: it counts as a fallback recovery,
    // and the status no longer carries an incident id.
    EXPECT_EQ(back.stats.fallback_recoveries, 1);
    EXPECT_FALSE(back.incident_id.has_value());
}

// A reconnect order cannot wait for the probe timer, since the launch depends on whether the
// server answers. Only 2 s have passed since the last probe, yet this tick makes one more.
TEST(EngineTick, ReconnectAppliedBeforeTheStepForcesTheProbe) {
    Rig rig;
    rig.connected_client(100);
    rig.start();
    rig.engine->tick();
    rig.processes->remove(100); // so that the launch is not refused

    rig.engine->submit("reconnect");
    const int probes = rig.network->probe_calls;
    const auto status = rig.tick_after(2);
    EXPECT_EQ(rig.network->probe_calls, probes + 1); // forced at step 10, no second step
    EXPECT_EQ(rig.launcher->launches.size(), 1u);
    EXPECT_EQ(status.phase, Phase::VERIFYING);
    // The transition carries the time of the tick that applied the command, 2 s after it was
    // submitted.
    EXPECT_EQ(rig.transitions.back().time, rig.clock.wall);
}

// A launch is refused while a client of the server still runs. Pid 100 was closed earlier in the
// same tick, so it no longer counts against the launch although it is still listed; otherwise
// recovery would block itself.
TEST(EngineLaunch, ClosedClientDoesNotBlockTheLaunch) {
    Rig rig;
    rig.connected_client(100);
    rig.start();
    rig.engine->tick();
    // The close succeeds, yet the process still shows in the next listing.
    rig.launcher->processes = nullptr;
    rig.events->write(EVT_DISCONNECTED, 100, rig.clock.wall, value_item("2308"));
    rig.engine->submit("reconnect");
    rig.tick_after(2);

    ASSERT_EQ(rig.launcher->closes.size(), 1u);
    EXPECT_EQ(rig.launcher->closes[0].pid, 100);
    // connected_client set the creation time to wall - 110, and the clock has moved 2 s since. It
    // goes along with the pid, because the system can give the same pid to another process later.
    EXPECT_EQ(rig.launcher->closes[0].expected_create_time, rig.clock.wall - 2 - 110);
    EXPECT_EQ(rig.launcher->closes[0].grace_s, 5.0);
    ASSERT_EQ(rig.store->actions.size(), 2u);
    EXPECT_EQ(rig.store->actions[0].kind, "CLOSE_CLIENT");
    EXPECT_EQ(rig.store->actions[0].result, "ok");
    EXPECT_EQ(rig.store->actions[0].message,
              "closing stale disconnected client (phase DISCONNECTED)");
    EXPECT_EQ(rig.store->actions[1].kind, "LAUNCH_CLIENT");
    EXPECT_EQ(rig.store->actions[1].result, "launched");
}

TEST(EngineLaunch, LiveBoundClientBlocksTheLaunch) {
    Rig rig;
    rig.build();
    rig.engine->submit("reconnect");
    rig.engine->tick(); // launches 7000
    ASSERT_EQ(rig.engine->machine().phase(), Phase::VERIFYING);
    // Removes the row of the first launch, so that the single row below is the refusal.
    rig.store->actions.clear();

    // 7000 is bound and alive; a launch not preceded by its close is refused.
    Observation obs;
    obs.now = rig.clock.wall;
    StepResult result;
    result.actions.push_back(Action{ActionKind::LAUNCH_CLIENT, std::nullopt, "attempt"});
    rig.engine->_execute(result, obs);

    EXPECT_EQ(rig.launcher->launches.size(), 1u);
    ASSERT_EQ(rig.store->actions.size(), 1u);
    const auto& row = rig.store->actions[0];
    EXPECT_EQ(row.kind, "LAUNCH_CLIENT");
    EXPECT_EQ(row.result, "blocked");
    // No process was started, so there is no pid to record.
    EXPECT_FALSE(row.pid.has_value());
    EXPECT_EQ(row.incident_id, 1);
    const std::string refusal =
        "refusing to launch: client(s) [7000] for this server are still running";
    EXPECT_EQ(row.message, refusal);
    // The machine hears the refusal as the launch error.
    const auto status = rig.tick_after(1);
    EXPECT_EQ(status.phase, Phase::RETRY_WAIT);
    // 5 s is the first of the delays 5, 10, 20, 30 and 60, exact because the jitter is 0.
    EXPECT_EQ(status.last_reason, "launch failed: " + refusal + "; retry in 5s");
}

// A stale client the user started as administrator: listed, but neither asked to close nor
// ended. Recovery says so once (log, live log, tray), waits without launching beside it or
// retrying, and goes on by itself once the user has closed it.
TEST(EngineLaunch, AClientRunningAsAdministratorIsReportedOnceAndWaitedFor) {
    Rig rig;
    rig.connected_client(100);
    // The fake launcher still records a close of this pid but does not carry it out, so the
    // process remains listed.
    rig.launcher->elevated = {100};
    rig.start();
    rig.engine->tick();
    rig.events->write(EVT_DISCONNECTED, 100, rig.clock.wall, value_item("2308"));
    rig.engine->submit("reconnect");
    rig.tick_after(2);
    ASSERT_EQ(rig.launcher->closes.size(), 1u);
    EXPECT_EQ(rig.launcher->closes[0].pid, 100);

    // told counts notifications to the user, waits counts transitions into RECOVERY_FAILED with
    // this reason. Both are lambdas so that each call counts afresh as the test goes on.
    const auto told = [&] {
        return std::count_if(
            rig.notifications.begin(), rig.notifications.end(),
            [](const std::string& m) { return m.find(ADMIN_CLIENT_TEXT) != std::string::npos; });
    };
    const auto waits = [&] {
        return std::count_if(rig.transitions.begin(), rig.transitions.end(), [](const auto& t) {
            return t.new_phase == Phase::RECOVERY_FAILED &&
                   t.reason.find(ADMIN_CLIENT_TEXT) != std::string::npos;
        });
    };
    // Ten minutes of ticks: no launch beside it, no second close, one report.
    for (int tick = 0; tick < 300; ++tick) {
        rig.tick_after(2);
    }
    EXPECT_EQ(rig.engine->machine().phase(), Phase::RECOVERY_FAILED);
    EXPECT_EQ(rig.launcher->closes.size(), 1u);
    EXPECT_TRUE(rig.launcher->launches.empty());
    EXPECT_EQ(told(), 1);
    EXPECT_EQ(waits(), 1);
    EXPECT_EQ(rig.notifications.back(),
              "Remote Desktop client [100] is running as administrator: close it yourself or "
              "run Halvex the same way");
    EXPECT_EQ(rig.transitions.back().reason,
              "stale client(s) [100] running as administrator: close it yourself or run Halvex "
              "the same way");
    // Still the one failed close: no launch was recorded, not even a blocked one.
    ASSERT_EQ(rig.store->actions.size(), 1u);
    EXPECT_EQ(rig.store->actions[0].kind, "CLOSE_CLIENT");
    EXPECT_EQ(rig.store->actions[0].result, "failed");
    // The notice also appears in the health detail, where it can still be read after the single
    // notification.
    EXPECT_NE(rig.engine->status().health.detail.find(ADMIN_CLIENT_TEXT), std::string::npos);

    // The user asks again while it still runs: tried once more, not told again.
    rig.engine->submit("reconnect");
    rig.tick_after(2);
    rig.tick_after(2);
    EXPECT_EQ(rig.launcher->closes.size(), 2u);
    EXPECT_TRUE(rig.launcher->launches.empty());
    EXPECT_EQ(told(), 1);
    // The order makes the machine leave RECOVERY_FAILED and come back, which adds a transition,
    // while the notification about the same client is not repeated.
    EXPECT_EQ(waits(), 2);

    // The user closes it: recovery goes on and launches one client.
    rig.processes->remove(100);
    rig.tick_after(2);
    rig.tick_after(2);
    EXPECT_EQ(rig.launcher->launches.size(), 1u);
    EXPECT_EQ(rig.engine->machine().phase(), Phase::VERIFYING);
    // Still 2: pid 100 had gone by itself, so there was nothing left to close before the launch.
    EXPECT_EQ(rig.launcher->closes.size(), 2u);
}

// In a dry run no client is started, so there is nothing to protect by a check of running clients
// and no new process to bind. The stale client is left running as well, yet the launch is not
// blocked by it.
TEST(EngineLaunch, DryRunNeitherGuardsNorBinds) {
    Rig rig;
    rig.launcher->dry = true;
    rig.connected_client(100);
    rig.start();
    rig.engine->tick();
    rig.events->write(EVT_DISCONNECTED, 100, rig.clock.wall, value_item("2308"));
    rig.engine->submit("reconnect");
    // Taken right before the tick: a check for running clients ahead of the launch would add a
    // second listing.
    const int lists = rig.processes->list_calls;
    const auto status = rig.tick_after(2);

    EXPECT_EQ(rig.processes->list_calls, lists + 1); // the tick's own listing only
    ASSERT_EQ(rig.store->actions.size(), 2u);
    EXPECT_EQ(rig.store->actions[1].kind, "LAUNCH_CLIENT");
    EXPECT_EQ(rig.store->actions[1].result, "dry-run");
    EXPECT_EQ(rig.store->actions[1].message, "fallback reconnect attempt #1");
    EXPECT_FALSE(rig.store->actions[1].pid.has_value());
    EXPECT_TRUE(status.dry_run);
    const auto& incident = *rig.engine->machine().incident();
    // The machine has had its answer although nothing was started. A launch left pending would
    // keep it waiting for a result that never comes.
    EXPECT_FALSE(incident.launch_pending);
    EXPECT_FALSE(incident.launched_pid.has_value());
    EXPECT_EQ(status.phase, Phase::VERIFYING);
    // 7000 is the pid the fake launcher gives in the other tests; it must not turn up as a client
    // here.
    for (const auto& c : status.clients) {
        EXPECT_NE(c.pid, 7000);
    }
}

// The scripted result has an error text and no pid. The text goes into the action record in this
// tick and shows up as the machine's reason in the next.
TEST(EngineLaunch, LaunchErrorIsRecordedAndReported) {
    Rig rig;
    rig.launcher->results.push_back(LaunchResult{std::nullopt, std::nullopt, "mstsc.exe missing"});
    rig.build();
    rig.engine->submit("reconnect");
    rig.engine->tick();
    ASSERT_EQ(rig.store->actions.size(), 1u);
    EXPECT_EQ(rig.store->actions[0].result, "error");
    EXPECT_EQ(rig.store->actions[0].message, "mstsc.exe missing");
    // Compares just the beginning, as the reason goes on with the retry delay.
    EXPECT_TRUE(rig.tick_after(1).last_reason.starts_with("launch failed: mstsc.exe missing"));
}

TEST(EngineLaunch, MachineHearsAboutALaunchThatNeverRan) {
    // A failing record before the launch must not leave the machine waiting forever.
    struct ThrowingStore : FakeStore {
        void add_action(std::string_view, std::string_view, std::optional<std::int64_t>,
                        std::optional<std::int64_t>, std::string_view, std::string_view) override {
            throw std::runtime_error("disk full");
        }
    };
    Rig rig;
    rig.store = std::make_shared<ThrowingStore>();
    rig.connected_client(100);
    rig.launcher->processes = nullptr;
    rig.start();
    rig.engine->tick();
    rig.events->write(EVT_DISCONNECTED, 100, rig.clock.wall, value_item("2308"));
    rig.engine->submit("reconnect");
    EXPECT_THROW(rig.tick_after(2), std::runtime_error); // the close's record failed
    EXPECT_TRUE(rig.launcher->launches.empty());
    // The launch never ran, yet it is no longer pending: the machine was told of the failure
    // before the exception left the tick. That is why the next tick can move on to RETRY_WAIT.
    EXPECT_FALSE(rig.engine->machine().incident()->launch_pending);
    rig.clock.advance(1);
    rig.engine->tick();
    EXPECT_EQ(rig.engine->machine().phase(), Phase::RETRY_WAIT);
}

// The transition is stored before the actions of its step are carried out, so an error in the
// store prevents the launch. The machine has already counted on that launch and has to be told.
TEST(EngineLaunch, MachineHearsAboutALaunchWhoseTransitionWasNotRecorded) {
    // The store fails on the step that also asks for a launch.
    struct FlakyStore : FakeStore {
        bool fail = true;
        void add_transition(std::string_view profile, const Transition& transition,
                            std::string_view health, std::optional<std::int64_t> incident_id,
                            std::optional<std::int64_t> attempt) override {
            // std::exchange reads the flag and clears it in one step, so the first transition
            // fails and later ones are stored as usual.
            if (std::exchange(fail, false)) {
                throw std::runtime_error("database is locked");
            }
            FakeStore::add_transition(profile, transition, health, incident_id, attempt);
        }
    };
    Rig rig;
    rig.store = std::make_shared<FlakyStore>();
    rig.build();
    rig.engine->submit("reconnect");
    EXPECT_THROW(rig.engine->tick(), std::runtime_error);
    EXPECT_TRUE(rig.launcher->launches.empty());
    ASSERT_TRUE(rig.engine->machine().incident().has_value());
    EXPECT_FALSE(rig.engine->machine().incident()->launch_pending);
    const auto status = rig.tick_after(1);
    EXPECT_EQ(status.phase, Phase::RETRY_WAIT);
    // The reason is built from the machine's prefix, the engine's note that the launch was not
    // carried out, the store's own error text and the retry delay.
    EXPECT_EQ(status.last_reason,
              "launch failed: launch not carried out: database is locked; retry in 5s");
}

// The signature leaves the TCP flag out: it goes from true to unknown, the returned status shows
// it, but on_status is not called. A client's change of phase does count.
TEST(EngineStatusReport, OnStatusOnlyWhenTheSignatureChanges) {
    Rig rig;
    rig.connected_client(100);
    rig.processes->tcp = std::set<std::int64_t>{100};
    rig.start();
    auto s = rig.engine->tick();
    EXPECT_EQ(s.clients.at(0).tcp_established, true);
    EXPECT_EQ(rig.statuses, 1);

    rig.processes->tcp.reset(); // the connection table cannot be read
    // 15 s on, because the connection table is read again only when the check is due.
    s = rig.tick_after(15);
    EXPECT_FALSE(s.clients.at(0).tcp_established.has_value());
    EXPECT_EQ(rig.statuses, 1);
    EXPECT_EQ(rig.ticks, 2);

    rig.events->write(EVT_TRANSPORT_CONNECTED, 100, rig.clock.wall);
    // Both events fall into one tick, so the status goes straight to DISCONNECTED and on_status is
    // called once, not twice.
    rig.events->write(EVT_DISCONNECTED, 100, rig.clock.wall, value_item("2308"));
    s = rig.tick_after(2);
    EXPECT_EQ(s.clients.at(0).phase, ClientPhase::DISCONNECTED);
    EXPECT_EQ(rig.statuses, 2);
}

TEST(EngineEvents, OtherServersEventsStayOutMonitoredOnesAreOrdered) {
    Rig rig;
    rig.connected_client(100);
    rig.processes->add(200, rig.clock.wall - 50);
    rig.start();
    rig.engine->tick();
    // Drops what the start left in the journal, so the order checked below is that of one tick.
    rig.journal.clear();

    rig.events->write(EVT_CONNECTING, 200, rig.clock.wall, value_item("other.example"));
    rig.events->write(EVT_DISCONNECTED, 200, rig.clock.wall, value_item("2308"));
    const auto ours = rig.events->write(EVT_DISCONNECTED, 100, rig.clock.wall, value_item("2308"));
    const auto status = rig.tick_after(2);

    // Pid 200 named other.example, and its disconnect follows that binding, so neither event is
    // passed on or stored.
    EXPECT_EQ(rig.seen_events, std::vector<std::int64_t>{ours.record_id});
    ASSERT_EQ(rig.store->event_batches.size(), 1u);
    EXPECT_EQ(rig.store->event_batches[0].first, "Work");
    EXPECT_EQ(rig.store->event_batches[0].second, std::vector<RdpEvent>{ours});
    // Passed on before the transition it causes, stored after it.
    EXPECT_EQ(rig.journal, (std::vector<std::string>{"on_event", "transition", "on_transition",
                                                     "events", "on_status"}));
    EXPECT_EQ(status.phase, Phase::NATIVE_RECONNECT_WAIT);
    // Pid 200 is live but tied to another server, and so does not count as unbound.
    EXPECT_EQ(status.unbound_client_pids, std::vector<std::int64_t>{});

    // The opening transition carries the incident with attempt 0, the resolving one none.
    ASSERT_EQ(rig.store->transitions.size(), 2u);
    // Index 0 is the start of monitoring, index 1 the outage. The attempt is 0 because the client
    // is first given time to reconnect by itself.
    EXPECT_EQ(rig.store->transitions[1].incident_id, 1);
    EXPECT_EQ(rig.store->transitions[1].attempt, 0);
    EXPECT_EQ(rig.store->transitions[1].health, "DISCONNECTED");
    rig.events->write(EVT_SESSION_CONNECTED, 100, rig.clock.wall, {{"SessionId", "2"}});
    rig.tick_after(2);
    ASSERT_EQ(rig.store->transitions.size(), 3u);
    EXPECT_FALSE(rig.store->transitions[2].incident_id.has_value());
    EXPECT_FALSE(rig.store->transitions[2].attempt.has_value());
    EXPECT_EQ(rig.store->transitions[2].transition.reason, "session confirmed (event 1027)");
}

TEST(EngineChecks, TcpCheckBindsUnboundClientsInTheAnswersOrder) {
    LogCapture log;
    Rig rig;
    rig.processes->add(400, rig.clock.wall - 5);
    rig.processes->add(300, rig.clock.wall - 5);
    rig.processes->add(500, rig.clock.wall - 5); // no connection to the server
    rig.processes->tcp = std::set<std::int64_t>{300, 400};
    // Without a start command or a replay: the check runs and binds clients all the same.
    rig.build();
    const auto status = rig.engine->tick();
    // All three are asked about since none is bound. The answer leaves 500 out, so it stays
    // unbound.
    EXPECT_EQ(rig.processes->last_tcp_pids, (std::set<std::int64_t>{300, 400, 500}));
    // Bound in ascending id order, not in the order the processes were listed.
    ASSERT_EQ(status.clients.size(), 2u);
    EXPECT_EQ(status.clients[0].pid, 300);
    EXPECT_EQ(status.clients[1].pid, 400);
    for (const auto& client : status.clients) {
        EXPECT_EQ(client.tcp_established, true);
        EXPECT_EQ(client.phase, ClientPhase::UNKNOWN);
    }
    EXPECT_EQ(status.unbound_client_pids, std::vector<std::int64_t>{500});
    EXPECT_EQ(log.count("binding mstsc pid 300 to srv.example via established TCP connection"), 1);
    EXPECT_EQ(log.count("binding mstsc pid 400 to srv.example via established TCP connection"), 1);
}

// An empty answer does not end the matter: the check at 15 s resolves again and then asks the
// table about the new address.
TEST(EngineChecks, FailedResolutionIsRetriedAtTheNextCheck) {
    Rig rig;
    rig.network->addresses.clear();
    rig.build();
    rig.engine->tick();
    EXPECT_TRUE(rig.processes->last_server_ips.empty());
    rig.network->addresses = {"10.0.0.9"};
    rig.tick_after(15);
    EXPECT_EQ(rig.network->resolve_calls, 2);
    EXPECT_EQ(rig.processes->last_server_ips, std::set<std::string>{"10.0.0.9"});
}

// Before the name resolves, a connection to the port may be to any server: a client no event
// ties to the monitored one is not bound by it (a stranger's session must never be taken for
// ours, shown as ours or closed as stale); the event-bound client keeps its TCP flag.
TEST(EngineChecks, NoClientIsBoundByTcpBeforeTheNameResolves) {
    LogCapture log;
    Rig rig;
    rig.network->addresses.clear();
    rig.connected_client(100);
    rig.processes->add(700, rig.clock.wall - 5); // another server's client, same port
    rig.processes->tcp = std::set<std::int64_t>{100, 700};
    rig.build();
    rig.engine->bootstrap();
    auto status = rig.engine->tick();
    // Pid 700 is not even asked about. With no address to compare, a match on port 3389 alone
    // would have bound it.
    EXPECT_EQ(rig.processes->last_tcp_pids, std::set<std::int64_t>{100});
    ASSERT_EQ(status.clients.size(), 1u);
    EXPECT_EQ(status.clients[0].pid, 100);
    EXPECT_EQ(status.clients[0].tcp_established, true);
    EXPECT_EQ(status.unbound_client_pids, std::vector<std::int64_t>{700});
    EXPECT_EQ(log.count("via established TCP connection"), 0);

    rig.network->addresses = {"10.0.0.5"}; // resolved: the table now names the server
    // The next check is due after 15 s. Now that there is an address, unbound clients are asked
    // about too, and 700 is bound.
    status = rig.tick_after(15);
    EXPECT_EQ(rig.processes->last_tcp_pids, (std::set<std::int64_t>{100, 700}));
    EXPECT_EQ(status.clients.size(), 2u);
    EXPECT_EQ(log.count("binding mstsc pid 700 to srv.example via established TCP connection"), 1);
}

// A client that named the host without a port but is connected to another port of it is
// another server's (port forwarding: one address, several desktops): never counted, so it hides
// no outage of ours, and never closed.
TEST(EngineChecks, AClientOfAnotherPortIsNeitherCountedNorClosed) {
    LogCapture log;
    Rig rig;
    rig.connected_client(100);
    // Both clients log on with the bare host name, so their events alone would credit both to this
    // server. Only the connection table sets 200 apart.
    rig.connected_client(200);
    rig.processes->tcp = std::set<std::int64_t>{100};
    rig.processes->elsewhere = std::set<std::int64_t>{200};
    rig.start();
    auto status = rig.engine->tick();
    ASSERT_EQ(status.clients.size(), 1u);
    EXPECT_EQ(status.clients[0].pid, 100);
    // Pid 200 is in neither list: it is known, but as a client of another port.
    EXPECT_TRUE(status.unbound_client_pids.empty());
    EXPECT_EQ(log.count("mstsc pids [200] are connected to srv.example on another port than 3389"),
              1);

    // Ours crashes while the other port's session goes on: an outage, and a launch not blocked.
    rig.processes->remove(100);
    rig.tick_after(2);
    // As in the plain crash test: the exit is seen at 2 s and acted on once it has settled, here
    // at 8 s. Had 200 been counted, it would have hidden the outage or blocked the launch.
    status = rig.tick_after(6);
    EXPECT_EQ(status.phase, Phase::VERIFYING);
    ASSERT_EQ(rig.launcher->launches.size(), 1u);
    EXPECT_TRUE(rig.launcher->closes.empty());
}

TEST(EngineChecks, DialogLineLoggedOnChangeOnly) {
    LogCapture log;
    Rig rig;
    rig.connected_client(100);
    rig.processes->dialogs = std::set<std::int64_t>{100};
    rig.build();
    rig.engine->bootstrap();
    // Dialogs are looked up for clients that are not connected, so pid 100 has to drop first.
    rig.events->write(EVT_DISCONNECTED, 100, rig.clock.wall, value_item("2308"));
    auto s = rig.tick_after(1);
    EXPECT_EQ(s.clients.at(0).error_dialog, true);
    rig.tick_after(2);
    // Two ticks gave the same answer, and only the first, where it changed, wrote a line.
    EXPECT_EQ(log.count("mstsc error dialog visible for pids: [100]"), 1);

    rig.events->write(EVT_SESSION_CONNECTED, 100, rig.clock.wall, {{"SessionId", "2"}});
    const int asked = rig.processes->dialog_calls;
    s = rig.tick_after(2);
    EXPECT_EQ(rig.processes->dialog_calls, asked); // connected: nothing asked
    // False without having asked: a connected client counts as having no error dialog.
    EXPECT_EQ(s.clients.at(0).error_dialog, false);
    rig.tick_after(2);
    EXPECT_EQ(log.count("mstsc error dialog visible for pids: none"), 1);

    // No answer at all, unlike an empty set: the flag becomes unset instead of false.
    rig.processes->dialogs.reset();
    rig.events->write(EVT_DISCONNECTED, 100, rig.clock.wall, value_item("2308"));
    s = rig.tick_after(2);
    EXPECT_FALSE(s.clients.at(0).error_dialog.has_value());
}

// The word is refused by submit itself, so the error reaches the caller and nothing is left in the
// queue for a later tick.
TEST(EngineCommands, UnknownWordRejected) {
    Rig rig;
    rig.build();
    try {
        rig.engine->submit("restart");
        FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "unknown command 'restart'");
    }
}

// Goes through the engine's own list, so a word added there is checked without a change here.
// Matching is exact: a capital letter or an empty text gives no command.
TEST(EngineCommands, EveryWordNamesOneCommandAndBack) {
    for (const auto& word : MonitorEngine::COMMANDS) {
        const auto command = engine_command_from_text(word);
        ASSERT_TRUE(command) << word;
        EXPECT_EQ(to_text(*command), word);
    }
    EXPECT_FALSE(engine_command_from_text("Start"));
    EXPECT_FALSE(engine_command_from_text(""));
}

// reset_stats only leaves a request. The tick carries it out, which clears the counts without
// closing the incident.
TEST(EngineCommands, StatsResetAppliedAtTheNextTick) {
    Rig rig;
    rig.build();
    rig.engine->submit("reconnect");
    rig.engine->tick();
    // The reconnect order opened an incident, which gives the reset something to clear.
    ASSERT_EQ(rig.engine->machine().stats().incidents, 1);
    rig.engine->reset_stats();
    EXPECT_EQ(rig.engine->machine().stats().incidents, 1); // not before the tick
    const auto s = rig.tick_after(2);
    EXPECT_EQ(s.stats, Stats{});
    EXPECT_EQ(s.incident_id, 1); // the open incident goes on
}

// Settings saved during an outage reach the running engine: the incident goes on with its
// attempts, and the next decision already follows the new settings.
TEST(EngineUpdate, NewSettingsKeepTheOpenIncidentAndDecideItsNextStep) {
    const struct {
        const char* what;
        // Lambdas without captures convert to this plain function pointer, which keeps the table a
        // simple array.
        void (*change)(Settings&);
        Phase after_failure;
    } cases[] = {
        {"attempt limit reached", [](Settings& s) { s.max_attempts = 1; }, Phase::RECOVERY_FAILED},
        {"new retry delay", [](Settings& s) { s.retry_delays_s = {7}; }, Phase::RETRY_WAIT},
    };
    // Both rounds run the same outage up to attempt #1 and then save one changed setting. With a
    // limit of one attempt its failure ends recovery; with the delays set to {7} it leads to a
    // wait of 7 s.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.connected_client(100);
        rig.start();
        rig.engine->tick();
        rig.processes->remove(100);
        rig.tick_after(2);
        ASSERT_EQ(rig.tick_after(6).phase, Phase::VERIFYING); // relaunched: attempt #1

        AppConfig saved = rig.config;
        saved.profile.name = "Home";
        c.change(saved.settings);
        // A second launcher that differs in its dry flag, so the status can show that update
        // replaced the launcher as well.
        auto dry = std::make_shared<FakeLauncher>();
        dry->dry = true;
        ASSERT_TRUE(rig.engine->serves(saved.engine_settings()));
        rig.engine->update(saved.engine_settings(), dry);
        // Still the earlier limit: update only queues the settings, so a tick never works with a
        // mixture of old and new ones.
        EXPECT_EQ(rig.engine->machine().policy().max_attempts, 0); // not before the tick

        const auto kept = rig.tick_after(1);
        EXPECT_EQ(kept.phase, Phase::VERIFYING);
        EXPECT_EQ(kept.incident_id, 1);
        EXPECT_EQ(kept.attempt, 1);
        EXPECT_EQ(kept.stats.incidents, 1);
        EXPECT_EQ(kept.profile, "Home");
        EXPECT_TRUE(kept.dry_run);
        EXPECT_EQ(kept.retry_delays, saved.settings.retry_delays_s);

        // 7000 was started by the launcher in use before the update, so it is in the process list
        // although the engine is now in a dry run.
        rig.processes->remove(7000); // the new client dies before logging on
        const auto next = rig.tick_after(1);
        EXPECT_EQ(next.phase, c.after_failure);
        EXPECT_EQ(next.incident_id, 1);
        EXPECT_EQ(next.attempt, 1);
        if (c.after_failure == Phase::RETRY_WAIT) {
            // Counted from the time of this tick. The earlier list of delays would have given 5.
            EXPECT_EQ(next.next_check_at, rig.clock.wall + 7);
        }
        EXPECT_EQ(rig.store->transitions.back().profile, "Home");
    }
}

// Host, port and other names decide which events and clients belong to the server, so what the
// engine has learned holds for these alone. serves turns a change of them down and update throws;
// the other settings can change while the engine runs.
TEST(EngineUpdate, AnotherServerNeedsAnotherEngine) {
    const struct {
        const char* what;
        void (*change)(AppConfig&);
        bool same_server;
    } cases[] = {
        {"host", [](AppConfig& c) { c.profile.host = "other.example"; }, false},
        {"port", [](AppConfig& c) { c.profile.port = 3390; }, false},
        {"other names", [](AppConfig& c) { c.profile.aliases = {"srv"}; }, false},
        {"profile name", [](AppConfig& c) { c.profile.name = "Home"; }, true},
        {".rdp file", [](AppConfig& c) { c.profile.rdp_file = "C:\\a.rdp"; }, true},
        {"safe mode", [](AppConfig& c) { c.settings.safe_mode = true; }, true},
        {"intervals", [](AppConfig& c) { c.settings.health_check_interval_s = 60; }, true},
    };
    Rig rig;
    rig.build();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from the unchanged config in every row, so the changes do not add up.
        AppConfig changed = rig.config;
        c.change(changed);
        EXPECT_EQ(rig.engine->serves(changed.engine_settings()), c.same_server);
        if (!c.same_server) {
            EXPECT_THROW(rig.engine->update(changed.engine_settings()), std::invalid_argument);
        }
    }
    // A tick would apply a queued update. Host and port are the same afterwards, so the refused
    // ones left nothing behind.
    rig.engine->tick();
    EXPECT_EQ(rig.engine->settings().host, HOST);
    EXPECT_EQ(rig.engine->settings().port, 3389);
}

TEST(EngineConstruction, InvalidConfigurationCallsNoAdapter) {
    Rig rig;
    // A host made up of blanks counts as no host.
    rig.config.profile.host = " ";
    try {
        rig.build();
        FAIL() << "built";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "profile.host is required");
    }
    // The counters only go up, so a sum of 0 means that none of these calls was made before the
    // configuration was refused.
    EXPECT_EQ(rig.processes->list_calls + rig.events->read_all_calls + rig.network->up_calls, 0);
}

TEST(EngineBootstrap, ReplaysSilently) {
    LogCapture log;
    Rig rig;
    rig.connected_client(100);
    rig.events->write(EVT_DISCONNECTED, 100, rig.clock.wall - 99, value_item("2308"));
    rig.events->write(EVT_SESSION_CONNECTED, 100, rig.clock.wall - 98, {{"SessionId", "2"}});
    rig.build();
    // Three events from connected_client and the two above make 5.
    EXPECT_EQ(rig.engine->bootstrap(), 5);
    EXPECT_TRUE(rig.store->event_batches.empty());
    EXPECT_TRUE(rig.seen_events.empty());
    EXPECT_EQ(log.count("bootstrap: replayed 5 historical events silently; bound clients=[100]"),
              1);
    rig.engine->submit("start");
    const auto s = rig.tick_after(2);
    EXPECT_EQ(s.phase, Phase::MONITORING);
    // The replayed disconnect belongs to the past and the client is connected again, so monitoring
    // starts without an incident.
    EXPECT_EQ(s.stats.incidents, 0);
    EXPECT_TRUE(rig.store->event_batches.empty()); // nothing new
}

// The line leaves out what is not known: with both flags and the reason unset, only pid and phase
// appear. The reason is given in decimal and hex, 2308 being 9 * 256 + 4 and so 0x904, followed by
// its text.
TEST(DescribeClient, Forms) {
    ClientSnapshot c;
    c.pid = 4120;
    c.phase = ClientPhase::DISCONNECTED;
    EXPECT_EQ(describe_client(c), "pid=4120 DISCONNECTED");
    c.tcp_established = false;
    c.error_dialog = true;
    c.last_disconnect_reason = 2308;
    EXPECT_EQ(describe_client(c), "pid=4120 DISCONNECTED tcp=down error-dialog reason=2308 "
                                  "(0x904): Socket closed / connection lost [observed]");
    // The reason is still set to 2308, but the line of a connected client leaves it out.
    c.phase = ClientPhase::CONNECTED;
    c.tcp_established = true;
    c.error_dialog = false;
    EXPECT_EQ(describe_client(c), "pid=4120 CONNECTED tcp=up");
}

} // namespace
} // namespace halvex
