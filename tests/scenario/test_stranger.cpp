// Never a stranger's session: while the monitored host's name does not resolve, a client
// connected to another server on the same port is neither taken for the monitored server's
// client nor closed, through a whole disconnect and recovery; nor is a client of another logon
// session. The engine runs in-process with the real adapters.
#include "adapters/launcher.hpp"
#include "adapters/network_probe.hpp"
#include "adapters/process_monitor.hpp"
#include "adapters/windows_events.hpp"
#include "config.hpp"
#include "core/engine.hpp"
#include "core/rdp_events.hpp"
#include "platform/standin/hooks.hpp"
#include "scenario_support.hpp"

#include <csignal>
#include <set>
#include <sys/wait.h>

namespace halvex::test {
namespace {

class UnresolvedNetwork : public Network {
public:
    bool local_network_up() override { return real_.local_network_up(); }
    bool tcp_reachable(const std::string& host, int port) override {
        return real_.tcp_reachable(host, port);
    }
    std::set<std::string> resolve(const std::string&) override { return {}; }

private:
    NetworkProbe real_;
};

// What the engine published, gathered from its thread.
struct Seen {
    std::mutex mutex;
    std::set<std::int64_t> client_pids;
    std::set<std::string> phases;
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> actions;
    bool recovered = false;
};

bool running(pid_t pid) {
    return ::waitpid(pid, nullptr, WNOHANG) == 0 && ::kill(pid, 0) == 0;
}

bool logged_on(pid_t pid) {
    for (const auto& e : WindowsRdpEventSource().read_all()) {
        if (e.pid == pid && e.event_id == EVT_SESSION_CONNECTED) {
            return true;
        }
    }
    return false;
}

class Stranger : public Scenario {
protected:
    // Runs the engine in-process with the real adapters (`network` in place of the probe) until
    // it has bound `ours`, drops the server's connections and waits for the recovery.
    std::shared_ptr<Seen> drop_and_recover(std::shared_ptr<Network> network, pid_t ours) {
        write_config();
        const AppConfig config = AppConfig::load(data_dir() / "config.json");
        auto seen = std::make_shared<Seen>();
        Listener listener;
        listener.on_tick = [seen](const EngineStatus& s) {
            std::lock_guard lock(seen->mutex);
            for (const auto& c : s.clients) {
                seen->client_pids.insert(c.pid);
            }
            seen->phases.insert(std::string(to_text(s.phase)));
        };
        listener.on_transition = [seen](const Transition& t, const EngineStatus&) {
            std::lock_guard lock(seen->mutex);
            seen->phases.insert(std::string(to_text(t.new_phase)));
            seen->recovered = seen->recovered ||
                              (t.old_phase == Phase::VERIFYING && t.new_phase == Phase::MONITORING);
        };
        listener.on_action = [seen](const std::string& kind, std::optional<std::int64_t> pid,
                                    const std::string&, const std::string&) {
            std::lock_guard lock(seen->mutex);
            seen->actions.emplace_back(kind, pid);
        };
        auto history = std::make_shared<Database>(data_dir() / "history.db");
        MonitorEngine engine(config.engine_settings(), std::make_shared<WindowsRdpEventSource>(),
                             std::make_shared<ProcessMonitor>(), std::move(network),
                             std::make_shared<RdpLauncher>(false), history, listener);
        engine.bootstrap();
        engine.submit("start");
        StopFlag stop;
        std::thread worker([&] { engine.run(stop); });

        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(seen->mutex);
            return seen->client_pids.contains(ours);
        }));
        server->command("drop"); // our session is lost; the stranger's goes on
        eventually(
            [&] {
                std::lock_guard lock(seen->mutex);
                return seen->recovered;
            },
            60.0);
        stop.set();
        worker.join();
        history->close();
        return seen;
    }

    // A whole recovery went through every phase and closed our stale client, never `stranger`.
    static void expect_recovered_without(const Seen& seen, pid_t ours, pid_t stranger) {
        EXPECT_TRUE(seen.recovered);
        for (const char* phase : {"MONITORING", "NATIVE_RECONNECT_WAIT", "CHECKING", "VERIFYING"}) {
            EXPECT_TRUE(seen.phases.contains(phase)) << phase;
        }
        EXPECT_FALSE(seen.client_pids.contains(stranger));
        bool closed_ours = false;
        for (const auto& [kind, pid] : seen.actions) {
            EXPECT_FALSE(kind == "CLOSE_CLIENT" && pid == stranger);
            closed_ours = closed_ours || (kind == "CLOSE_CLIENT" && pid == ours);
        }
        EXPECT_TRUE(closed_ours);
        EXPECT_TRUE(running(stranger));
    }
};

TEST_F(Stranger, AnotherServersClientIsNeverBoundNorClosed) {
    client_reconnects(0);
    const std::string port = std::to_string(server->port());
    ServerSim other({"--host", "127.0.0.2", "--port", port});
    ChildProcess stranger({(root() / "System32" / "mstsc.exe").string(), "/v:127.0.0.2:" + port});
    ASSERT_TRUE(eventually([&] { return logged_on(stranger.pid()); }));
    // No event names the stranger's server any more: only its TCP connection is seen.
    platform::standin::clear_channel(std::string(CHANNEL));
    const auto ours = start_client();

    const auto seen = drop_and_recover(std::make_shared<UnresolvedNetwork>(), ours->pid());
    std::lock_guard lock(seen->mutex);
    expect_recovered_without(*seen, ours->pid(), stranger.pid());
}

// The same user's client of the same server in another logon session (the console beside this
// Remote Desktop logon) names the server in its events and holds its connection, and loses it
// with ours; its windows are on another desktop. It is never bound, closed nor terminated.
TEST_F(Stranger, AClientOfAnotherSessionIsNeverBoundNorClosed) {
    client_reconnects(0);
    ChildProcess console({"env", "XDG_SESSION_ID=halvex-console",
                          (root() / "System32" / "mstsc.exe").string(),
                          "/v:127.0.0.1:" + std::to_string(server->port())});
    ASSERT_TRUE(eventually([&] { return logged_on(console.pid()); }));
    const auto ours = start_client();

    const auto seen = drop_and_recover(std::make_shared<NetworkProbe>(), ours->pid());
    std::lock_guard lock(seen->mutex);
    expect_recovered_without(*seen, ours->pid(), console.pid());
}

} // namespace
} // namespace halvex::test
