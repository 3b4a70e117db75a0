#pragma once

#include "core/connection_tracker.hpp"
#include "core/engine_settings.hpp"
#include "core/launch_result.hpp"
#include "core/models.hpp"
#include "core/state_machine.hpp"
#include "core/stop_flag.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// ---------------------------------------------------------------------------------------------
// The engine's view of the platform. Every operation may throw; the engine abandons that tick.

// What an adapter throws when a wait of its was called off because the engine is stopping: the
// tick ends there, and that is no failure.
class Cancelled : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The client's event channel.
class EventSource {
public:
    virtual ~EventSource() = default;
    // Every relevant record, oldest first; afterwards read_new returns only newer ones.
    virtual std::vector<RdpEvent> read_all() = 0;
    // Records written since the previous read, in ascending record order.
    virtual std::vector<RdpEvent> read_new() = 0;
};

// The client processes and what the system can tell about them.
class Processes {
public:
    virtual ~Processes() = default;
    // Every live client process with its creation time.
    virtual LiveProcesses list_clients() = 0;
    // Members of `pids` with an established TCP connection to `port` on one of `server_ips`
    // (any address when empty); absent when the connection table cannot be read.
    virtual std::optional<std::set<std::int64_t>>
    pids_with_established_tcp(const std::set<std::int64_t>& pids,
                              const std::set<std::string>& server_ips, int port) = 0;
    // Members of `pids` with an established TCP connection to one of `server_ips` on a port
    // other than `port`: clients of another server behind the same address. Absent when the
    // connection table cannot be read, or this cannot be told.
    virtual std::optional<std::set<std::int64_t>>
    pids_with_established_tcp_elsewhere(const std::set<std::int64_t>& pids,
                                        const std::set<std::string>& server_ips, int port) {
        (void)pids;
        (void)server_ips;
        (void)port;
        return std::nullopt;
    }
    // Members of `pids` showing a visible standard dialog; absent when windows cannot be listed.
    virtual std::optional<std::set<std::int64_t>>
    pids_with_dialog(const std::set<std::int64_t>& pids) = 0;
};

// The local network and the server's port.
class Network {
public:
    virtual ~Network() = default;
    virtual bool local_network_up() = 0;
    virtual bool tcp_reachable(const std::string& host, int port) = 0;
    // The host's addresses; empty when resolution fails, never an error.
    virtual std::set<std::string> resolve(const std::string& host) = 0;
};

// How closing a client ended.
enum class CloseOutcome {
    CLOSED, // gone, never there, or dry-run
    FAILED, // refused (another program's id) or failed
    // The system lets this process neither ask it to close nor end it (access denied, a window
    // message blocked): a client running as administrator while Halvex does not.
    DENIED,
};

// Starts and closes clients.
class Launcher {
public:
    // The grace the engine always passes to close.
    static constexpr double DEFAULT_CLOSE_GRACE_S = 5.0;

    virtual ~Launcher() = default;
    // True when the launcher only logs what it would do.
    virtual bool dry_run() const = 0;
    virtual LaunchResult launch(const std::string& host, int port,
                                const std::optional<std::string>& rdp_file) = 0;
    // True when the process is gone (always in dry-run); false when it refused or failed.
    virtual bool close(std::int64_t pid, std::optional<double> expected_create_time,
                       double grace_s) = 0;
    // close, telling a client the system does not let this process close from other failures;
    // what the engine calls. A launcher that cannot tell answers by close.
    virtual CloseOutcome close_outcome(std::int64_t pid, std::optional<double> expected_create_time,
                                       double grace_s) {
        return close(pid, expected_create_time, grace_s) ? CloseOutcome::CLOSED
                                                         : CloseOutcome::FAILED;
    }
};

// The history store.
class Store {
public:
    virtual ~Store() = default;
    virtual void add_events(std::string_view profile, const std::vector<RdpEvent>& events) = 0;
    virtual void add_transition(std::string_view profile, const Transition& transition,
                                std::string_view health, std::optional<std::int64_t> incident_id,
                                std::optional<std::int64_t> attempt) = 0;
    virtual void add_action(std::string_view profile, std::string_view kind,
                            std::optional<std::int64_t> pid,
                            std::optional<std::int64_t> incident_id, std::string_view result,
                            std::string_view message) = 0;
};

// ---------------------------------------------------------------------------------------------
// What the engine publishes.

// A self-contained copy: receivers may keep it and read it on any thread.
struct EngineStatus {
    double time = 0.0;
    std::string profile;
    std::string server; // host:port as configured
    Phase phase = Phase::STOPPED;
    HealthReport health;
    std::optional<bool> network_up;
    std::optional<bool> server_reachable;
    std::vector<ClientSnapshot> clients;
    std::vector<std::int64_t> unbound_client_pids;
    Stats stats;
    std::optional<int> incident_id;
    int attempt = 0;
    bool dry_run = false;
    std::string last_reason;
    std::optional<double> next_check_at; // only in RETRY_WAIT and WAITING_NETWORK
    bool auto_reconnect = true;
    double native_grace_s = 60.0;
    // Only in NATIVE_RECONNECT_WAIT: what the machine counts from and when it takes over.
    std::optional<NativeWait> native_wait;
    std::vector<double> retry_delays;

    bool operator==(const EngineStatus&) const = default;
};

// Callbacks, all called on the engine thread; each may be left empty.
struct Listener {
    std::function<void(const EngineStatus&)> on_status;
    std::function<void(const Transition&, const EngineStatus&)> on_transition;
    std::function<void(const RdpEvent&)> on_event;
    std::function<void(const std::string&)> on_notify;
    std::function<void(const EngineStatus&)> on_heartbeat;
    std::function<void(const EngineStatus&)> on_tick;
    std::function<void(const std::string& kind, std::optional<std::int64_t> pid,
                       const std::string& result, const std::string& message)>
        on_action;
};

// Wall time for everything the engine records; monotonic time only paces the loop.
struct EngineClock {
    std::function<double()> wall;
    std::function<double()> monotonic;

    static EngineClock system();
};

// "pid=4120 DISCONNECTED tcp=down reason=2308 (0x904): ..."
std::string describe_client(const ClientSnapshot& client);
// Each client described, joined by "; "; "none" when there is none.
std::string describe_clients(const std::vector<ClientSnapshot>& clients);

// The tick loop: gathers one observation per tick through the five interfaces, steps the
// recovery state machine, carries out its actions, records and publishes. One engine serves
// one server for one run; it is never restarted, but takes new settings for that server.
class MonitorEngine {
public:
    static inline const std::vector<std::string> COMMANDS{"start", "pause", "stop", "reconnect"};

    // Calls no adapter and starts no thread. `store` may be null.
    MonitorEngine(EngineSettings settings, std::shared_ptr<EventSource> events,
                  std::shared_ptr<Processes> processes, std::shared_ptr<Network> network,
                  std::shared_ptr<Launcher> launcher, std::shared_ptr<Store> store = nullptr,
                  Listener listener = {}, EngineClock clock = EngineClock::system());

    MonitorEngine(const MonitorEngine&) = delete;
    MonitorEngine& operator=(const MonitorEngine&) = delete;

    // Any thread.
    void submit(EngineCommand command);
    // Any thread: one of the `COMMANDS` words. Throws std::invalid_argument "unknown command 'x'"
    // for other words, and queues nothing.
    void submit(const std::string& command);

    // Any thread: the counters restart from zero at the start of the next tick (after the user
    // cleared the history), never half way through a step.
    void reset_stats();

    // Any thread. True when `settings` watch the same server as this engine: the same host,
    // port and other names of the server. Those are what the tracker and the resolved addresses
    // are built on; everything else can change under a running engine through update().
    [[nodiscard]] bool serves(const EngineSettings& settings) const;

    // Any thread: new settings for the same server (see serves), and a new launcher when one is
    // given (another safe mode). Taken at the start of the next tick, before the commands: the
    // phase, the open incident, the counters, the clients and the timers go on, and the next
    // decisions use the new values. A later update before that tick replaces this one. Throws
    // std::invalid_argument for settings of another server; a new server needs a new engine.
    void update(EngineSettings settings, std::shared_ptr<Launcher> launcher = nullptr);

    // Replays the whole event history into the tracker silently; returns the event count.
    int bootstrap();

    // Ticks until `stop` is set, every tick_interval_s of the settings in force; bootstraps
    // first when nobody did. A failing tick is logged and the next one runs on schedule; a
    // failing replay is logged and ends the loop at once.
    void run(const StopFlag& stop);

    // One tick; errors reach the caller.
    EngineStatus tick();

    // The status at `time` (default: the clock); unbound pids from `obs` when given.
    EngineStatus status(std::optional<double> time = std::nullopt,
                        const Observation* obs = nullptr) const;

    // How long the loop waits after a tick that took `tick_duration_s`.
    static double loop_wait(double tick_interval_s, double tick_duration_s);

    // Engine thread only.
    const RecoveryStateMachine& machine() const { return machine_; }
    const ConnectionTracker& tracker() const { return tracker_; }
    const EngineSettings& settings() const { return settings_; }
    bool bootstrapped() const { return bootstrapped_; }

protected:
    // Carries out one step's result: records the transitions, then runs the actions in order.
    // Protected so that tests can hand it results the machine would not produce in one tick.
    void _execute(const StepResult& result, const Observation& obs);

private:
    struct Timers {
        double last_probe = -std::numeric_limits<double>::infinity();
        double last_tcp_check = -std::numeric_limits<double>::infinity();
        double last_heartbeat = -std::numeric_limits<double>::infinity();
        std::set<std::string> server_ips;
    };
    // The server the engine watches, fixed for its life (so serves() may read it on any thread).
    struct Server {
        std::string host;
        int port = 0;
        std::vector<std::string> names;

        bool operator==(const Server&) const = default;
    };
    struct Update {
        EngineSettings settings;
        std::shared_ptr<Launcher> launcher;
    };
    struct Signature {
        Phase phase = Phase::STOPPED;
        HealthState state = HealthState::UNKNOWN;
        Confidence confidence = Confidence::UNKNOWN;
        std::vector<std::pair<std::int64_t, ClientPhase>> clients;

        bool operator==(const Signature&) const = default;
    };

    static Server _server_of(const EngineSettings& settings);
    void _take_update();
    void _drain_commands(double now);
    void _tcp_check(double now);
    // Resolves the host and aliases: the server's addresses for the TCP check, and names of it
    // for the tracker. A failed resolution keeps the addresses known.
    void _refresh_names();
    void _dialog_check();
    std::optional<bool> _probe(double now, bool force);
    void _launch(double now, std::optional<std::int64_t> incident_id,
                 const std::set<std::int64_t>& closed, const std::string& message);
    void _record_action(const std::string& kind, std::optional<std::int64_t> pid,
                        std::optional<std::int64_t> incident_id, const std::string& result,
                        const std::string& message);
    std::optional<std::int64_t> _incident_id() const;

    EngineSettings settings_;
    const Server server_;
    std::shared_ptr<EventSource> events_;
    std::shared_ptr<Processes> processes_;
    std::shared_ptr<Network> network_;
    std::shared_ptr<Launcher> launcher_;
    std::shared_ptr<Store> store_;
    Listener listener_;
    EngineClock clock_;
    ConnectionTracker tracker_;
    RecoveryStateMachine machine_;

    std::mutex queue_mutex_;
    std::deque<EngineCommand> queue_;
    std::optional<Update> update_; // guarded by queue_mutex_
    std::atomic<bool> stats_reset_requested_{false};

    Timers t_;
    std::string last_reason_;
    std::optional<Signature> last_signature_;
    bool bootstrapped_ = false;
    std::set<std::int64_t> dialogs_;
};

} // namespace halvex
