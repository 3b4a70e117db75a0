// `halvex monitor` in-process: its printed lines, and a dry run that records without acting.
#include "adapters/windows_events.hpp"
#include "cli/line_printer.hpp"
#include "cli/monitor_command.hpp"
#include "cli_test_support.hpp"
#include "core/rdp_events.hpp"
#include "platform/standin/hooks.hpp"
#include "simulators.hpp"
#include "storage/database.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <gmock/gmock.h>
#include <iterator>
#include <optional>
#include <string_view>
#include <thread>

namespace halvex::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// 2026-01-01 10:20:30 UTC
constexpr double T = 1767262830.0;

// Tests the monitor command at two levels. The first tests call the listener's callbacks directly
// with hand-built values and compare the resulting text line by line. The later ones run run_cli
// on a second thread, watch its output through a locked buffer while it is still running, and end
// it with the shared stop flag. The command runs until that flag is set, so each of those tests
// sets it before joining, and checks results that need a finished command only after the join.
class MonitorLines : public test::CliFixture {
protected:
    std::ostringstream out;
    // The clock is pinned one second after T, so a line stamped by the listener differs from one
    // stamped with the time its value carries. It is declared after `out` because its initializer
    // takes a reference to that stream.
    Listener listener = monitor_listener(std::make_shared<LinePrinter>(out), [] { return T + 1; });

    std::vector<std::string> lines() const {
        std::istringstream in(out.str());
        std::vector<std::string> result;
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }
};

TEST_F(MonitorLines, EventsTransitionsAndNotifications) {
    const auto event = [](std::int64_t rec, int id, std::int64_t pid, EventData data) {
        RdpEvent e;
        e.record_id = rec;
        e.event_id = id;
        e.time = T;
        e.pid = pid;
        e.data = std::move(data);
        return e;
    };
    // The reason is expected in decimal and hex: 2308 is 9 * 256 + 4, so 0x904. Event 1024 carries
    // its server under the same "Value" key, so the event id decides how the text is shown.
    const RdpEvent lost = event(12, 1026, 4120, {{"Value", "2308"}});
    const RdpEvent connecting = event(13, 1024, 4121, {{"Value", "srv01:3390"}});
    const RdpEvent logged_on = event(14, 1027, 4121, {});
    const RdpEvent unnamed = event(15, 1102, 4121, {{"Value", ""}}); // names no server
    listener.on_event(lost);
    listener.on_event(connecting);
    listener.on_event(logged_on);
    listener.on_event(unnamed);
    listener.on_transition(
        Transition{T, Phase::MONITORING, Phase::NATIVE_RECONNECT_WAIT, "disconnect detected"},
        EngineStatus{});
    // A notification is text without a time, so its line takes the pinned clock: 10:20:31, where
    // the events and the transition show 10:20:30.
    listener.on_notify("Remote Desktop session restored (fallback reconnect).");
    EXPECT_THAT(
        lines(),
        ElementsAre("[10:20:30]   event 1026 rec=12 pid=4120 reason=2308 (0x904): Socket closed / "
                    "connection lost [observed]",
                    "[10:20:30]   event 1024 rec=13 pid=4121 server=srv01:3390",
                    "[10:20:30]   event 1027 rec=14 pid=4121",
                    "[10:20:30]   event 1102 rec=15 pid=4121",
                    "[10:20:30] STATE MONITORING -> NATIVE_RECONNECT_WAIT: disconnect detected",
                    "[10:20:31] NOTIFY Remote Desktop session restored (fallback reconnect)."));
}

TEST_F(MonitorLines, HealthAndHeartbeat) {
    EngineStatus s;
    s.time = T;
    s.phase = Phase::MONITORING;
    s.health = {HealthState::CONNECTED, Confidence::CONFIRMED, "logged on"};
    // server_reachable is left unset here and must print as "server=?"; the second status sets it
    // to false and must print "server=down".
    s.network_up = true;
    s.stats.reconnect_attempts = 2;
    listener.on_status(s);
    listener.on_heartbeat(s);

    s.phase = Phase::WAITING_NETWORK;
    s.health = {HealthState::SERVER_UNREACHABLE, Confidence::INFERRED, "server down"};
    s.network_up = false;
    s.server_reachable = false;
    ClientSnapshot c;
    c.pid = 4120;
    c.phase = ClientPhase::DISCONNECTED;
    c.tcp_established = false;
    c.error_dialog = true;
    c.last_disconnect_reason = 516;
    // Only the pid is set, so the expected text shrinks to "pid=4121 UNKNOWN": the tcp,
    // error-dialog and reason parts appear only for the client that has them.
    ClientSnapshot unknown;
    unknown.pid = 4121;
    s.clients = {c, unknown};
    listener.on_status(s);
    // Unlike the connected heartbeat, this one is followed by an indented line with the health
    // text, "server down".
    listener.on_heartbeat(s);
    EXPECT_THAT(
        lines(),
        ElementsAre("[10:20:30] HEALTH CONNECTED (CONFIRMED) - logged on | clients: none",
                    "[10:20:30] heartbeat (monitor loop alive - not a session health signal) "
                    "phase=MONITORING health=CONNECTED net=up server=? attempts=2",
                    "[10:20:30] HEALTH SERVER_UNREACHABLE (INFERRED) - server down | clients: "
                    "pid=4120 DISCONNECTED tcp=down error-dialog reason=516 (0x204): Socket "
                    "connect failed (0x204) [observed]; pid=4121 UNKNOWN",
                    "[10:20:30] heartbeat (monitor loop alive - not a session health signal) "
                    "phase=WAITING_NETWORK health=SERVER_UNREACHABLE net=down server=down "
                    "attempts=2",
                    "           -> server down"));
}

std::uint64_t seed(int event_id, std::int64_t pid, std::optional<std::string> value) {
    platform::standin::EventToWrite e{std::string(CHANNEL),
                                      event_id,
                                      test::wall_now(),
                                      static_cast<std::uint32_t>(pid),
                                      "ffff-6",
                                      {}};
    // Without a value the event has no "Value" entry at all, which is different from an entry
    // holding empty text.
    if (value) {
        e.data.emplace_back("Value", *value);
    }
    return platform::standin::write_event(e);
}

class MonitorDryRun : public test::CliFixture {};

TEST_F(MonitorDryRun, ACrashIsRecoveredOnlyOnPaper) {
    test::ServerSim server;
    // Short intervals let the crash pass through CHECKING to VERIFYING within the polling time.
    // The tick of 0.5 and the verify timeout of 10 are the lowest values the configuration's
    // validation accepts.
    write_config("127.0.0.1", server.port(),
                 "\"tick_interval_s\": 0.5, \"health_check_interval_s\": 1.0, "
                 "\"heartbeat_interval_s\": 2.0, \"native_grace_s\": 1.0, "
                 "\"network_probe_interval_s\": 1.0, \"verify_timeout_s\": 10.0");
    auto client = fake_client();
    const auto address = "127.0.0.1:" + std::to_string(server.port());
    // Connect and logon records for the fake client, naming the same host and port as the
    // configuration. They are written before the command starts, so they count as the 3 replayed
    // events.
    seed(1024, client->pid(), address);
    seed(1025, client->pid(), std::nullopt);
    seed(1027, client->pid(), std::nullopt);

    // The command thread writes here while the test thread reads, so the buffer has to lock. `err`
    // is a plain stream because it is read only after the join.
    test::LockedBuffer buffer;
    std::ostream out(&buffer);
    std::ostringstream err;
    auto stop = std::make_shared<StopFlag>();
    CliContext ctx{out, err, stop};
    int code = -1;
    std::thread command([&] { code = run_cli({"monitor"}, ctx); });
    // Searches everything printed so far, so it shows that a text appeared but not in which order.
    const auto printed = [&](const std::string& text) {
        return test::eventually([&] { return buffer.text().find(text) != std::string::npos; });
    };
    // These checks are EXPECT and not ASSERT: an early return would destroy a joinable
    // std::thread, which terminates the whole test program.
    EXPECT_TRUE(printed("replayed 3 historical events silently"));
    EXPECT_TRUE(printed("] STATE STOPPED -> MONITORING: monitoring started\n"));
    // The pattern stops at the bracket, so either confidence level passes.
    EXPECT_TRUE(printed("] HEALTH CONNECTED (")) << buffer.text();

    client->kill_and_reap();
    EXPECT_TRUE(printed("] STATE MONITORING -> CHECKING: client process exited without user "
                        "disconnect\n"));
    EXPECT_TRUE(printed("] STATE CHECKING -> VERIFYING: launching Remote Desktop (attempt #1)\n"));
    stop->set();
    command.join();
    EXPECT_EQ(code, 0) << err.str();
    EXPECT_THAT(buffer.lines().back(), "stopped");
    EXPECT_THAT(buffer.text(), HasSubstr("DRY-RUN (no mstsc actions)"));

    // Nothing was launched: no client wrote a record, and the launch is stored as a dry run.
    EXPECT_EQ(WindowsRdpEventSource().newest_record_id(), 3);
    Database history(data_dir() / "history.db");
    const auto actions = history.recovery_history();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind, "LAUNCH_CLIENT");
    EXPECT_EQ(actions[0].result, "dry-run");
    // No process was started, so the stored action has no pid.
    EXPECT_FALSE(actions[0].pid);
}

// Holds up the thread that writes a piece of text holding `trigger` until released: a monitor
// thread stuck inside its tick.
class StallingBuffer : public test::LockedBuffer {
public:
    explicit StallingBuffer(std::string trigger) : trigger_(std::move(trigger)) {}
    ~StallingBuffer() override { release(); }

    bool stalled() const {
        std::lock_guard lock(mutex_);
        return stalled_;
    }
    // Release is permanent: released_ is never reset, so later text holding the trigger passes
    // without waiting.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }

protected:
    // The search covers one call's text only, so a trigger split over two writes would not be
    // noticed.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        {
            std::unique_lock lock(mutex_);
            if (std::string_view(s, static_cast<std::size_t>(n)).find(trigger_) !=
                std::string_view::npos) {
                stalled_ = true;
                // Waiting gives up mutex_, which lets stalled() and release() in while the writer
                // is held. The predicate also covers a release that came first.
                wake_.wait(lock, [this] { return released_; });
            }
        }
        // The held text is delayed, not dropped. The inner scope has ended by now, so mutex_ is
        // not held during the real write.
        return LockedBuffer::xsputn(s, n);
    }

private:
    std::string trigger_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stalled_ = false;
    bool released_ = false;
};

// The last line is the last one written, however busy another thread is: the monitor thread
// left behind after a stop keeps printing until its stream is closed.
TEST(LinePrinterTest, NothingFollowsTheClosingLine) {
    // The outcome depends on how the two threads interleave, so one round would prove little.
    for (int round = 0; round < 50; ++round) {
        test::LockedBuffer buffer;
        std::ostream out(&buffer);
        LinePrinter printer(out);
        std::atomic<bool> started = false;
        std::atomic<bool> done = false;
        std::thread busy([&] {
            while (!done) {
                printer.line("heartbeat");
                started = true;
            }
        });
        // Closing waits for the first printed line, so another thread is known to be writing by
        // then.
        while (!started) {
            std::this_thread::yield();
        }
        printer.close_with("stopped");
        // Set only after the closing line, so the busy thread keeps calling line() during and
        // after the close; those late calls must leave "stopped" last.
        done = true;
        busy.join();
        ASSERT_EQ(buffer.lines().back(), "stopped") << "round " << round;
    }
}

class MonitorStop : public test::CliFixture {};

// The monitor thread is still inside a tick 10 s after the stop: it is left behind, the
// history is closed, "stopped" printed, and the program is asked to end without its
// destructors (the real one flushes its log and leaves; here the command returns).
TEST_F(MonitorStop, AThreadStillInATickAfterTenSecondsIsLeftBehind) {
    write_config("127.0.0.1", 1); // nobody listens: the probe fails at once
    StallingBuffer buffer("] HEALTH ");
    std::ostream out(&buffer);
    std::ostringstream err;
    auto stop = std::make_shared<StopFlag>();
    CliContext ctx{out, err, stop};
    // Stays empty unless the command asks to leave, so comparing it with 0 checks both that the
    // callback ran and the code it got.
    std::optional<int> left_with;
    ctx.leave_abandoned = [&](int code) { left_with = code; };
    int code = -1;
    std::thread command([&] { code = run_cli({"monitor"}, ctx); });
    // The result is kept and asserted after the join, because returning here would leave the
    // thread joinable.
    const bool stalled = test::eventually([&] { return buffer.stalled(); });
    stop->set();
    const auto log = data_dir() / "logs" / "halvex.log";
    // The log file is reopened on each poll to see new text. The 60 s limit leaves ample room
    // beyond the 10 s the command waits. Releasing the buffer before this message appears would
    // let the tick finish and turn this into an ordinary stop.
    const bool abandoned = test::eventually(
        [&] {
            std::ifstream in(log);
            const std::string text{std::istreambuf_iterator<char>(in), {}};
            return text.find("monitor thread still busy after 10 s; abandoning it") !=
                   std::string::npos;
        },
        60.0);
    buffer.release(); // lets the abandoned thread finish its line, and the command its own
    command.join();

    ASSERT_TRUE(stalled);
    EXPECT_TRUE(abandoned);
    EXPECT_EQ(code, 0) << err.str();
    EXPECT_EQ(left_with, 0);
    EXPECT_EQ(buffer.lines().back(), "stopped");
    // The abandoned thread prints nothing more once the command has ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(buffer.lines().back(), "stopped");
}

} // namespace
} // namespace halvex::cli
