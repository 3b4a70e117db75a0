#include "ui/controller.hpp"

#include "adapters/autostart.hpp"
#include "adapters/launcher.hpp"
#include "adapters/network_probe.hpp"
#include "adapters/process_monitor.hpp"
#include "adapters/text.hpp"
#include "adapters/windows_events.hpp"
#include "client_family.hpp"
#include "core/log.hpp"
#include "core/stop_flag.hpp"
#include "storage/database.hpp"

#include <QDeadlineTimer>
#include <QSignalBlocker>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace halvex::ui {
namespace {

const char* const LOGGER_NAME = "halvex.ui.controller";
const char* const THREAD_NAME = "halvex-monitor";

// Signals emitted on the engine thread reach receivers on other threads through queued
// connections, which copy the arguments and so need these types known to Qt. The static local
// makes this run once per process.
void register_meta_types() {
    static const bool registered = [] {
        qRegisterMetaType<EngineStatus>();
        qRegisterMetaType<Transition>();
        qRegisterMetaType<RdpEvent>();
        qRegisterMetaType<std::optional<std::int64_t>>();
        return true;
    }();
    (void)registered;
}

// The replay's adapters, marking what they raise with the facility it came from, so that a
// failed start can tell the user what to look at. Everything else passes through.
class MarkedEvents final : public EventSource {
public:
    explicit MarkedEvents(std::shared_ptr<EventSource> inner) : inner_(std::move(inner)) {}

    std::vector<RdpEvent> read_all() override {
        try {
            return inner_->read_all();
        } catch (const std::exception& error) {
            throw StartStepError(StartStep::EVENT_LOG, error.what());
        }
    }
    std::vector<RdpEvent> read_new() override { return inner_->read_new(); }

private:
    std::shared_ptr<EventSource> inner_;
};

class MarkedProcesses final : public Processes {
public:
    explicit MarkedProcesses(std::shared_ptr<Processes> inner) : inner_(std::move(inner)) {}

    LiveProcesses list_clients() override {
        try {
            return inner_->list_clients();
        } catch (const std::exception& error) {
            throw StartStepError(StartStep::PROCESS_LIST, error.what());
        }
    }
    std::optional<std::set<std::int64_t>>
    pids_with_established_tcp(const std::set<std::int64_t>& pids,
                              const std::set<std::string>& server_ips, int port) override {
        return inner_->pids_with_established_tcp(pids, server_ips, port);
    }
    std::optional<std::set<std::int64_t>>
    pids_with_established_tcp_elsewhere(const std::set<std::int64_t>& pids,
                                        const std::set<std::string>& server_ips,
                                        int port) override {
        return inner_->pids_with_established_tcp_elsewhere(pids, server_ips, port);
    }
    std::optional<std::set<std::int64_t>>
    pids_with_dialog(const std::set<std::int64_t>& pids) override {
        return inner_->pids_with_dialog(pids);
    }

private:
    std::shared_ptr<Processes> inner_;
};

StartFailure failure_of(const std::exception& error) {
    if (const auto* marked = dynamic_cast<const StartStepError*>(&error)) {
        return {marked->step(), marked->what()};
    }
    if (dynamic_cast<const std::invalid_argument*>(&error) != nullptr) {
        return {StartStep::SETTINGS, error.what()};
    }
    return {StartStep::ENGINE, error.what()};
}

} // namespace

EngineAdapters real_adapters(const AppConfig& config) {
    auto network = std::make_shared<NetworkProbe>();
    auto family = client_adapters(config, config.settings.safe_mode, desktop_secret_store());
    return {std::move(family.events), std::move(family.processes), network,
            std::move(family.launcher), [network] { network->cancel(); }};
}

// What the listeners of every engine share with the controller. An engine thread left running
// after a stop time-out may outlive the controller: it then finds no target and emits nothing.
// Only the current run speaks at all: one that was stopped is no longer current.
struct EngineController::Relay {
    std::mutex target_mutex;
    EngineController* target = nullptr;
    std::uint64_t current = 0; // the run whose engine speaks; 0 for none

    // Separate from target_mutex, so last_status() need not wait while a signal is being emitted.
    mutable std::mutex status_mutex;
    // Replaced as a whole and never modified, so a reader may keep its snapshot while newer ticks
    // arrive.
    std::shared_ptr<const EngineStatus> last_status;

    // Runs `send` with the controller unless it is gone; the controller's destructor waits for
    // a call in progress.
    template <typename Send> void to_target(Send&& send) {
        std::lock_guard lock(target_mutex);
        if (target != nullptr) {
            send(*target);
        }
    }
    // The same for what the engine of run `id` publishes: dropped unless that run is current.
    template <typename Send> void from(std::uint64_t id, Send&& send) {
        std::lock_guard lock(target_mutex);
        if (target != nullptr && id == current) {
            send(*target);
        }
    }
    void set_current(std::uint64_t id) {
        std::lock_guard lock(target_mutex);
        current = id;
    }
    void retire(std::uint64_t id) {
        std::lock_guard lock(target_mutex);
        if (current == id) {
            current = 0;
        }
    }
    void set_status(const EngineStatus& status) {
        auto snapshot = std::make_shared<const EngineStatus>(status);
        std::lock_guard lock(status_mutex);
        last_status = std::move(snapshot);
    }
    void detach() {
        std::lock_guard lock(target_mutex);
        target = nullptr;
    }
};

// One engine thread. The thread's own function holds the engine (and through it the adapters
// and the database), so whatever it uses stays valid for as long as it runs.
struct EngineController::Run {
    std::uint64_t id = 0;
    std::shared_ptr<StopFlag> stop;
    std::function<void()> cancel;
    std::unique_ptr<QThread> thread;
    // Whether a failure of this start leaves monitoring wanted.
    bool wanted = false;
};

// An engine built and not yet running, with what stops its adapters' waits and the run id its
// callbacks speak for.
struct EngineController::Built {
    std::shared_ptr<MonitorEngine> engine;
    std::function<void()> cancel;
    std::uint64_t id = 0;
};

EngineController::EngineController(AppConfig config, QObject* parent)
    : EngineController(std::move(config), real_adapters, STOP_TIMEOUT_S, parent) {}

EngineController::EngineController(AppConfig config, AdapterFactory adapters, double stop_timeout_s,
                                   QObject* parent)
    : QObject(parent), config_(std::move(config)), adapters_(std::move(adapters)),
      stop_timeout_s_(stop_timeout_s), db_(std::make_shared<Database>(data_dir() / "history.db")),
      relay_(std::make_shared<Relay>()) {
    register_meta_types();
    relay_->target = this;
}

EngineController::~EngineController() {
    // Detaching comes first: once it returns, no engine callback can reach this object, even if
    // the thread outlasts the stop time-out below.
    relay_->detach();
    // Keeps the running_changed(false) of the shutdown from reaching receivers while the
    // controller is being destroyed.
    const QSignalBlocker quiet(this);
    try {
        shutdown();
    } catch (const std::exception& error) {
        Logger(LOGGER_NAME).failure(spdlog::level::err, error, "controller shutdown failed");
    }
}

std::shared_ptr<const EngineStatus> EngineController::last_status() const {
    std::lock_guard lock(relay_->status_mutex);
    return relay_->last_status;
}

bool EngineController::configured() const {
    // A host made up only of blanks counts as not configured.
    return !adapters::trim(config_.profile.host).empty();
}

// False as soon as stop_engine() has let go of the run, even if that thread is still finishing its
// tick.
bool EngineController::running() const {
    return run_ && run_->thread->isRunning();
}

bool EngineController::threads_left() const {
    return std::any_of(
        left_behind_.begin(), left_behind_.end(),
        [](const QPointer<QThread>& thread) { return thread != nullptr && !thread->isFinished(); });
}

Listener EngineController::_listener(std::uint64_t id) const {
    Listener listener;
    const auto relay = relay_;
    listener.on_tick = [relay, id](const EngineStatus& status) {
        relay->from(id, [&](EngineController& c) {
            relay->set_status(status);
            Q_EMIT c.status_changed(status);
        });
    };
    listener.on_transition = [relay, id](const Transition& t, const EngineStatus& status) {
        relay->from(id, [&](EngineController& c) { Q_EMIT c.transition(t, status); });
    };
    listener.on_event = [relay, id](const RdpEvent& event) {
        relay->from(id, [&](EngineController& c) { Q_EMIT c.rdp_event(event); });
    };
    listener.on_notify = [relay, id](const std::string& message) {
        relay->from(id,
                    [&](EngineController& c) { Q_EMIT c.notify(QString::fromStdString(message)); });
    };
    listener.on_heartbeat = [relay, id, log = Logger(LOGGER_NAME)](const EngineStatus& status) {
        log.info("heartbeat phase={} health={}", to_text(status.phase),
                 to_text(status.health.state));
        relay->from(id, [&](EngineController& c) { Q_EMIT c.heartbeat(status); });
    };
    listener.on_action = [relay, id](const std::string& kind, std::optional<std::int64_t> pid,
                                     const std::string& result, const std::string& message) {
        relay->from(id, [&](EngineController& c) {
            Q_EMIT c.action(QString::fromStdString(kind), pid, QString::fromStdString(result),
                            QString::fromStdString(message));
        });
    };
    return listener;
}

EngineController::Built EngineController::_build(const AppConfig& config) {
    // Validates every field the engine uses, the retry policy's included.
    EngineSettings settings = family_engine_settings(config);
    EngineAdapters parts = adapters_(config);
    const std::uint64_t id = next_run_id_++;
    auto engine = std::make_shared<MonitorEngine>(
        std::move(settings), std::make_shared<MarkedEvents>(std::move(parts.events)),
        std::make_shared<MarkedProcesses>(std::move(parts.processes)), std::move(parts.network),
        std::move(parts.launcher), db_, _listener(id));
    return {std::move(engine), std::move(parts.cancel), id};
}

void EngineController::start_engine(bool start_monitoring) {
    _start(start_monitoring, start_monitoring);
}

void EngineController::_start(bool start_monitoring, bool wanted) {
    if (shut_down_) {
        return;
    }
    stop_engine();
    if (!configured()) {
        return;
    }
    Built built;
    try {
        built = _build(config_);
    } catch (const std::exception& error) {
        _publish_failure(failure_of(error), wanted);
        throw;
    }
    _launch(std::move(built), start_monitoring, wanted);
}

void EngineController::_purge() {
    try {
        db_->purge_older_than(config_.settings.log_retention_days);
    } catch (const std::exception& error) {
        Logger(LOGGER_NAME).failure(spdlog::level::err, error, "log retention purge failed");
    }
}

void EngineController::_launch(Built built, bool start_monitoring, bool wanted) {
    const Logger log(LOGGER_NAME);
    _purge();
    auto engine = std::move(built.engine);
    if (start_monitoring) {
        engine->submit("start");
    }

    const std::uint64_t id = built.id;
    failure_.reset();
    relay_->set_current(id);
    auto stop = std::make_shared<StopFlag>();
    std::unique_ptr<QThread> thread(QThread::create([engine, stop, log, id, relay = relay_] {
        try {
            // The replay first, here, so that its failure is known and published.
            engine->bootstrap();
        } catch (const std::exception& error) {
            log.failure(spdlog::level::err, error, "engine start failed: history replay");
            const StartFailure failure = failure_of(error);
            relay->to_target([&](EngineController& c) {
                QMetaObject::invokeMethod(
                    &c, [&c, id, failure] { c._on_run_failed(id, failure); }, Qt::QueuedConnection);
            });
            return;
        }
        try {
            engine->run(*stop);
        } catch (const std::exception& error) {
            log.failure(spdlog::level::err, error, "engine thread failed");
        }
    }));
    thread->setObjectName(QString::fromLatin1(THREAD_NAME));
    thread->start();
    engine_ = std::move(engine);
    run_ = std::make_shared<Run>(
        Run{id, std::move(stop), std::move(built.cancel), std::move(thread), wanted});
    Q_EMIT running_changed(true);

    const auto& profile = config_.profile;
    log.info("engine started for {}:{} (safe_mode={})", profile.host, profile.port,
             config_.settings.safe_mode ? "True" : "False");
}

void EngineController::_on_run_failed(std::uint64_t id, const StartFailure& failure) {
    if (!run_ || run_->id != id) {
        return; // an engine replaced since: its successor speaks for itself
    }
    const bool wanted = run_->wanted;
    stop_engine(); // the thread is ending on its own: this only waits for it and forgets it
    _publish_failure(failure, wanted);
}

void EngineController::_publish_failure(StartFailure failure, bool wanted) {
    const QString reason = QString::fromStdString(failure.error);
    failure_ = std::move(failure);
    failure_wanted_ = wanted;
    // What was shown before stays (profile, server, counters), but nothing watches any more.
    const auto last = last_status();
    EngineStatus status = last ? *last : EngineStatus{};
    const auto& profile = config_.profile;
    status.time =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    status.profile = profile.name;
    status.server = profile.host + ":" + std::to_string(profile.port);
    status.phase = Phase::STOPPED;
    status.health = HealthReport{HealthState::STOPPED, Confidence::CONFIRMED, "monitoring stopped"};
    status.network_up.reset();
    status.server_reachable.reset();
    status.clients.clear();
    status.unbound_client_pids.clear();
    status.incident_id.reset();
    status.attempt = 0;
    status.next_check_at.reset();
    status.last_reason = failure_->error;
    relay_->set_status(status);
    Q_EMIT status_changed(status);
    Q_EMIT start_failed(reason);
}

void EngineController::stop_engine() {
    stop_engine(stop_timeout_s_);
}

void EngineController::stop_engine(double stop_timeout_s) {
    if (!run_) {
        return;
    }
    const double limit = std::min(stop_timeout_s, stop_timeout_s_);
    const auto run = std::exchange(run_, nullptr);
    run->stop->set();
    if (run->cancel) {
        run->cancel();
    }
    const auto wait_ms = static_cast<qint64>(std::ceil(limit * 1000.0));
    const bool ended = run->thread->wait(QDeadlineTimer(wait_ms));
    // From here on whatever that engine still publishes is dropped.
    relay_->retire(run->id);
    if (!ended) {
        Logger(LOGGER_NAME)
            .warning("engine thread still busy after {} s; leaving it to end after its tick",
                     limit);
        // The thread object must outlive the thread: it deletes itself once the thread ends
        // (and the event loop runs); its function keeps the engine alive until then.
        QThread* const busy = run->thread.release();
        connect(busy, &QThread::finished, busy, &QObject::deleteLater);
        if (busy->isFinished()) {
            busy->deleteLater();
        }
        std::erase_if(left_behind_, [](const QPointer<QThread>& thread) { return !thread; });
        left_behind_.emplace_back(busy);
    }
    Q_EMIT running_changed(false);
}

void EngineController::apply_config(const AppConfig& config) {
    if (shut_down_) {
        return; // a save that arrives while the application quits
    }
    config.validate();
    // Everything the configuration needs exists before the file is touched: a configuration
    // that cannot run is never saved.
    EngineSettings settings = family_engine_settings(config);
    // The client family's adapters hold the profile's client and its options.
    const bool same_client = config.profile.client == config_.profile.client &&
                             config.profile.freerdp_options == config_.profile.freerdp_options &&
                             config.profile.username == config_.profile.username;
    const bool keep = running() && same_client && engine_->serves(settings);
    std::shared_ptr<Launcher> launcher;
    Built built;
    if (keep && config.settings.safe_mode != config_.settings.safe_mode) {
        launcher = adapters_(config).launcher; // dry-run follows safe_mode
    } else if (!keep) {
        built = _build(config);
    }
    config.save();
    const bool changed = config != config_;
    if (keep) {
        // Same server: the engine goes on, so an outage in progress keeps its recovery.
        const bool retention_changed =
            config.settings.log_retention_days != config_.settings.log_retention_days;
        engine_->update(std::move(settings), std::move(launcher));
        config_ = config;
        if (retention_changed) {
            _purge();
        }
    } else {
        const auto last = last_status();
        // A stopped status published for a failed start is no choice of the user's.
        const bool wanted =
            failure_ ? failure_wanted_
                     : !last || (last->phase != Phase::STOPPED && last->phase != Phase::PAUSED);
        stop_engine();
        config_ = config;
        _launch(std::move(built), wanted && config_.profile.monitoring_enabled, wanted);
    }
    if (changed) {
        Q_EMIT config_changed(config_);
    }
}

void EngineController::apply_profile(const ConnectionProfile& profile) {
    AppConfig next = config_;
    next.profile = profile;
    apply_config(next);
}

void EngineController::apply_settings(const Settings& settings, bool auto_reconnect) {
    AppConfig next = config_;
    next.settings = settings;
    next.profile.auto_reconnect = auto_reconnect;
    apply_config(next);
}

bool EngineController::autostart() const {
    return autostart::is_enabled();
}

void EngineController::set_autostart(bool enabled) {
    if (shut_down_) {
        return;
    }
    autostart::set_enabled(enabled);
    Q_EMIT autostart_changed(enabled);
}

void EngineController::command(EngineCommand command) {
    if (shut_down_) {
        return;
    }
    if (!running()) {
        // Never built, stopped, or ended on its own: a command needs a live engine.
        if (!configured()) {
            return;
        }
        // A failure here leaves monitoring wanted when the user asked for it.
        _start(false, command == EngineCommand::START || command == EngineCommand::RECONNECT);
    }
    engine_->submit(command);
}

void EngineController::clear_history() {
    db_->clear_history();
    if (running()) {
        engine_->reset_stats();
    } else if (const auto last = last_status()) {
        // No tick will bring the zeroes: publish them here.
        EngineStatus status = *last;
        status.stats = Stats{};
        relay_->set_status(status);
        Q_EMIT status_changed(status);
    }
    _compact_history();
}

void EngineController::_compact_history() {
    if (compactor_) {
        return;
    }
    // VACUUM rewrites the whole file: far too slow for the GUI thread on a large history, and
    // a failure (a nearly full disk) takes nothing back from the delete that has committed.
    compactor_.reset(QThread::create([db = db_, log = Logger(LOGGER_NAME)] {
        try {
            db->compact();
        } catch (const std::exception& error) {
            log.failure(spdlog::level::warn, error, "history compaction failed");
        }
    }));
    compactor_->setObjectName(QStringLiteral("history-compact"));
    connect(compactor_.get(), &QThread::finished, this, [this] { _wait_for_compaction(); });
    compactor_->start();
}

void EngineController::_wait_for_compaction() {
    if (compactor_) {
        compactor_->wait();
        compactor_.reset();
    }
}

void EngineController::shutdown(std::optional<double> stop_timeout_s) {
    shut_down_ = true;
    stop_engine(stop_timeout_s.value_or(stop_timeout_s_));
    _wait_for_compaction();
    db_->close();
}

OpenedClient EngineController::open_remote_desktop() {
    const auto status = last_status();
    if (status && !status->clients.empty()) {
        const std::int64_t pid = status->clients.front().pid;
        if (focus_client(config_, pid)) {
            return {.focused = true, .pid = std::nullopt, .error = std::nullopt};
        }
        // A second FreeRDP session to the server would take the first one's over.
        if (config_.profile.uses_freerdp()) {
            return {.focused = false,
                    .pid = std::nullopt,
                    .error = "FreeRDP is already open (pid " + std::to_string(pid) +
                             ") but its window could not be brought to the front"};
        }
    }
    const auto& profile = config_.profile;
    const auto launcher = client_adapters(config_, false, desktop_secret_store()).launcher;
    const LaunchResult result = launcher->launch(
        profile.host, profile.port,
        profile.rdp_file.empty() ? std::nullopt : std::optional<std::string>(profile.rdp_file));
    return {.focused = false, .pid = result.pid, .error = result.error};
}

} // namespace halvex::ui
