// Never a stranger's session: while the monitored host's name does not resolve, a client
// connected to another server on the same port is neither taken for the monitored server's
// client nor closed, through a whole disconnect and recovery. The engine runs in-process with
// the real adapters; only name resolution fails, as before a VPN is up.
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

class Stranger : public Scenario {};

TEST_F(Stranger, AnotherServersClientIsNeverBoundNorClosed) {
    client_reconnects(0);
    const std::string port = std::to_string(server->port());
    ServerSim other({"--host", "127.0.0.2", "--port", port});
    ChildProcess stranger({(root() / "System32" / "mstsc.exe").string(), "/v:127.0.0.2:" + port});
    ASSERT_TRUE(eventually([&] { return logged_on(stranger.pid()); }));
    // No event names the stranger's server any more: only its TCP connection is seen.
    platform::standin::clear_channel(std::string(CHANNEL));
    const auto ours = start_client();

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
                         std::make_shared<ProcessMonitor>(), std::make_shared<UnresolvedNetwork>(),
                         std::make_shared<RdpLauncher>(false), history, listener);
    engine.bootstrap();
    engine.submit("start");
    StopFlag stop;
    std::thread worker([&] { engine.run(stop); });

    const auto bound = [&](std::int64_t pid) {
        std::lock_guard lock(seen->mutex);
        return seen->client_pids.contains(pid);
    };
    EXPECT_TRUE(eventually([&] { return bound(ours->pid()); }));
    server->command("drop"); // our session is lost; the stranger's goes on
    const bool recovered = eventually(
        [&] {
            std::lock_guard lock(seen->mutex);
            return seen->recovered;
        },
        60.0);
    stop.set();
    worker.join();
    history->close();

    ASSERT_TRUE(recovered);
    std::lock_guard lock(seen->mutex);
    for (const char* phase : {"MONITORING", "NATIVE_RECONNECT_WAIT", "CHECKING", "VERIFYING"}) {
        EXPECT_TRUE(seen->phases.contains(phase)) << phase;
    }
    EXPECT_FALSE(seen->client_pids.contains(stranger.pid()));
    bool closed_ours = false;
    for (const auto& [kind, pid] : seen->actions) {
        EXPECT_FALSE(kind == "CLOSE_CLIENT" && pid == stranger.pid());
        closed_ours = closed_ours || (kind == "CLOSE_CLIENT" && pid == ours->pid());
    }
    EXPECT_TRUE(closed_ours);
    EXPECT_TRUE(running(stranger.pid()));
}

} // namespace
} // namespace halvex::test
