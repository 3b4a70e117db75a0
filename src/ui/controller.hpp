#pragma once

#include "config.hpp"
#include "core/engine.hpp"
#include "core/log.hpp"
#include "core/models.hpp"
#include "ui/start_failure.hpp"

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvex {
class Database;
}

class QThread;

namespace halvex::ui {

// The platform side of one engine; the default factory builds the real adapters.
struct EngineAdapters {
    std::shared_ptr<EventSource> events;
    std::shared_ptr<Processes> processes;
    std::shared_ptr<Network> network;
    std::shared_ptr<Launcher> launcher;
    // Called from the GUI thread when the engine is told to stop: ends the adapters' network
    // waits at once, so that a stop (or a quit) need not sit out a probe's time limit. May be
    // empty.
    std::function<void()> cancel;
};

// What opening Remote Desktop for the user came to.
struct OpenedClient {
    // The first listed client's window was brought to the front; nothing was launched.
    bool focused = false;
    // The client launched, when one was.
    std::optional<std::int64_t> pid;
    // Why the launch failed.
    std::optional<std::string> error;
};

// Builds the adapters for an engine of that configuration (on the GUI thread, at each start).
using AdapterFactory = std::function<EngineAdapters(const AppConfig&)>;

// The real adapters: event log source, process monitor, network probe (cancelled by a stop),
// and a launcher whose dry-run mode is the configuration's safe_mode.
EngineAdapters real_adapters(const AppConfig& config);

// The desktop application's owner of the monitoring engine. Lives on the GUI thread, holds the
// configuration in force and the one history database, runs each engine on a thread of its own
// ("halvex-monitor") and turns the engine's callbacks into Qt signals.
//
// Every signal except running_changed is emitted on the engine thread; connect receivers that
// live on the GUI thread with the default (auto) connection and they are delivered queued, in
// the order the engine emitted them. The value types are registered with Qt's meta-type system.
//
// Only the current engine speaks: whatever an engine publishes after it was stopped (a thread
// left behind by the stop time-out finishing its tick) is dropped, last_status() included.
//
// Every member function is for the GUI thread only, except last_status() and db(), which any
// thread may call.
class EngineController : public QObject {
    Q_OBJECT

public:
    // How long stop_engine waits for the engine thread before leaving it to end on its own.
    static constexpr double STOP_TIMEOUT_S = 10.0;
    // The most the stop may take at the end of the Windows session: Windows allows a program
    // about 5 s before it shows that the program is holding up the sign-out, or ends it mid-stop.
    static constexpr double SESSION_END_STOP_TIMEOUT_S = 4.5;

    // Keeps the configuration and opens "history.db" in the data folder (errors of the database
    // reach the caller); builds no engine.
    explicit EngineController(AppConfig config, QObject* parent = nullptr);
    // Other adapters (tests) and another stop time-out.
    EngineController(AppConfig config, AdapterFactory adapters,
                     double stop_timeout_s = STOP_TIMEOUT_S, QObject* parent = nullptr);
    // Shuts down; an engine thread that is still busy keeps what it uses alive and emits
    // nothing more.
    ~EngineController() override;

    EngineController(const EngineController&) = delete;
    EngineController& operator=(const EngineController&) = delete;

    // The configuration in force, owned here alone: replaced whole by apply_config (or its
    // halves, apply_profile and apply_settings), never edited in place, and announced by
    // config_changed.
    const AppConfig& config() const { return config_; }
    // The history, shared with the engine thread; it serialises itself. Closed after shutdown.
    std::shared_ptr<Database> db() const { return db_; }
    // The status of the latest completed tick of any engine built here, as one immutable
    // snapshot; null before the first tick. Any thread.
    std::shared_ptr<const EngineStatus> last_status() const;

    // True when the profile's host is not blank.
    bool configured() const;
    // True while an engine thread exists and has not ended (also when it ended on its own).
    bool running() const;
    // True once an engine has been built (it stays after stop_engine).
    bool has_engine() const { return static_cast<bool>(engine_); }
    // Why the latest start failed, and at which step; absent once an engine starts again (or
    // when none failed). Published before the stopped status and start_failed.
    const std::optional<StartFailure>& start_failure() const { return failure_; }
    // True while an engine thread left behind by a stop time-out is still inside its tick: the
    // process must then end without destroying what that thread uses.
    [[nodiscard]] bool threads_left() const;

    // Stops the running engine, then, for a configured profile, validates the configuration,
    // purges the history by log_retention_days, builds a new engine (submitting "start" when
    // `start_monitoring`), runs it on a new "halvex-monitor" thread and emits
    // running_changed(true). Validation and construction errors reach the caller after the old
    // engine was stopped; no new engine runs then, and the failure is published (start_failure,
    // a stopped status, start_failed). An engine whose replay of the history fails ends its
    // thread; the controller then forgets it (running_changed(false)) and publishes the same,
    // naming the facility that failed. Does nothing after shutdown.
    void start_engine(bool start_monitoring = true);
    // Sets the running engine's stop flag and waits up to the stop time-out for its thread; a
    // thread still busy then is left to end after its tick, keeping its engine alive. Emits
    // running_changed(false) when a thread was running. The engine stays (has_engine()).
    void stop_engine();
    // The same with at most `stop_timeout_s` (when shorter than the controller's).
    void stop_engine(double stop_timeout_s);
    // Builds everything the configuration needs (settings, retry policy, adapters, the engine
    // itself) before "config.json" is touched: any error there reaches the caller and nothing
    // changes. Then saves (a failure reaches the caller, nothing else changes) and adopts the
    // configuration, announced by config_changed when it differs from the one in force.
    //
    // A running engine that watches the same server (host, port, other names; see
    // MonitorEngine::serves) takes the new settings on its own thread and keeps its incident,
    // counters and clients; a new safe mode gives it a new launcher, a new retention purges the
    // history. Otherwise the engine is rebuilt and runs; monitoring is started when it was
    // wanted before and the new profile's monitoring_enabled is true. Wanted means: no status
    // yet, or the last phase neither STOPPED nor PAUSED, or, after a failed start, what that
    // start was asked for: a stopped status published for a failure is not the user's choice.
    //
    // After shutdown nothing is accepted: no file is written and no engine is built.
    void apply_config(const AppConfig& config);
    // apply_config with this profile and the settings in force (the connections page's save).
    void apply_profile(const ConnectionProfile& profile);
    // apply_config with these settings and the profile in force but for its automatic
    // reconnection (the settings page's save).
    void apply_settings(const Settings& settings, bool auto_reconnect);
    // Whether the per-user auto-start entry exists, as the system says now.
    [[nodiscard]] bool autostart() const;
    // Creates (with this executable's command line) or removes the auto-start entry, every time,
    // and announces it by autostart_changed; a failure reaches the caller and announces nothing.
    // Does nothing after shutdown.
    void set_autostart(bool enabled);
    // Forwards "start", "pause", "stop" or "reconnect" to the engine. Without a running engine:
    // does nothing for an unconfigured profile (or after shutdown), otherwise first starts one
    // without monitoring, whose errors reach the caller. An unknown word throws
    // std::invalid_argument.
    void command(EngineCommand command);
    // Empties the history and then has the engine reset the machine's counters at the start of
    // its next tick, on the engine thread (never written from here); without a running engine
    // the last status is published again with its counters at zero. A database error of the
    // delete reaches the caller before the counters are touched. Once the rows are gone the file
    // is compacted on a thread of its own ("history-compact"), best-effort: a failure there is
    // logged ("history compaction failed") and changes nothing the user sees.
    void clear_history();
    // Stops the engine, waiting at most `stop_timeout_s` when given and shorter than the
    // controller's stop time-out, and closes the database; a second call does nothing.
    void shutdown(std::optional<double> stop_timeout_s = std::nullopt);
    // Brings the window of the first client in the last status to the front; failing that,
    // launches a client for the profile's server (or .rdp file), for real even in safe mode:
    // the user asked for it.
    OpenedClient open_remote_desktop();

Q_SIGNALS:
    // After every completed tick, once last_status() already holds `status`.
    void status_changed(const halvex::EngineStatus& status);
    // Per machine transition.
    void transition(const halvex::Transition& transition, const halvex::EngineStatus& status);
    // Per new client event of the monitored server.
    void rdp_event(const halvex::RdpEvent& event);
    // Per NOTIFY action.
    void notify(const QString& message);
    // Per executed close or launch action.
    void action(const QString& kind, const std::optional<std::int64_t>& pid, const QString& result,
                const QString& message);
    // Per engine heartbeat, after its log line.
    void heartbeat(const halvex::EngineStatus& status);
    // On the GUI thread: true after an engine thread started, false after one was stopped.
    void running_changed(bool running);
    // On the GUI thread: an engine could not be started (the error's text); a stopped status
    // has just been published.
    void start_failed(const QString& reason);
    // On the GUI thread: a new configuration is in force (config() already returns it).
    void config_changed(const halvex::AppConfig& config);
    // On the GUI thread: the auto-start entry was written (true) or removed (false).
    void autostart_changed(bool enabled);

private:
    struct Relay;
    struct Run;
    struct Built;

    // The callbacks of the engine of run `id`: they speak only while that run is current.
    Listener _listener(std::uint64_t id) const;
    // The engine of `config`, not yet running, with the run id it will have; errors reach the
    // caller and change nothing.
    Built _build(const AppConfig& config);
    // start_engine, remembering `wanted` as what a failure of this start was asked for.
    void _start(bool start_monitoring, bool wanted);
    // Purges the history, runs `built` on a new thread and emits running_changed(true).
    void _launch(Built built, bool start_monitoring, bool wanted);
    // Purges rows older than the retention in force; a failure is only logged.
    void _purge();
    // The engine of run `id` ended its thread on its own.
    void _on_run_failed(std::uint64_t id, const StartFailure& failure);
    // Keeps the failure, publishes a stopped status in place of the last one, then
    // start_failed.
    void _publish_failure(StartFailure failure, bool wanted);
    // Compacts the history off the GUI thread, unless a compaction already runs.
    void _compact_history();
    // Waits for a compaction still running.
    void _wait_for_compaction();

    AppConfig config_;
    AdapterFactory adapters_;
    double stop_timeout_s_;
    std::shared_ptr<Database> db_;
    std::shared_ptr<Relay> relay_; // shared with the listeners of every engine built here
    std::shared_ptr<MonitorEngine> engine_;
    std::shared_ptr<Run> run_; // the current engine's thread and stop flag; null when none
    std::unique_ptr<QThread> compactor_;
    // Engine threads left behind by a stop time-out; each deletes itself once it ends.
    std::vector<QPointer<QThread>> left_behind_;
    std::optional<StartFailure> failure_;
    // Whether the failed start was to start monitoring.
    bool failure_wanted_ = false;
    std::uint64_t next_run_id_ = 1;
    bool shut_down_ = false;
};

} // namespace halvex::ui

// The values the signals carry across threads; declared here once for the whole desktop shell
// (include this header rather than declaring them again).
Q_DECLARE_METATYPE(halvex::EngineStatus)
Q_DECLARE_METATYPE(halvex::Transition)
Q_DECLARE_METATYPE(halvex::RdpEvent)
Q_DECLARE_METATYPE(std::optional<std::int64_t>)
