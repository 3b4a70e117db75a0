/*
 * Runs the monitoring engine on its own thread and passes its callbacks on as Qt signals. Starting
 * an engine first stops the previous one, then builds new adapters and a new MonitorEngine around
 * the one shared database. Listener callbacks run through a shared Relay instead of the controller
 * itself, so a thread that outlives its stop time-out can still call them. Commands go the other
 * way, as words submitted to the engine. Applying a new configuration restarts the engine, and
 * shutdown stops it before closing the database.
 */
#include "ui/controller.hpp"

#include "adapters/launcher.hpp"
#include "adapters/network_probe.hpp"
#include "adapters/process_monitor.hpp"
#include "adapters/text.hpp"
#include "adapters/windows_events.hpp"
#include "core/log.hpp"
#include "core/stop_flag.hpp"
#include "storage/database.hpp"

#include <QDeadlineTimer>
#include <QSignalBlocker>
#include <QThread>
#include <cmath>
#include <exception>
#include <mutex>
#include <utility>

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

} // namespace

EngineAdapters real_adapters(const AppConfig& config) {
    return {std::make_shared<WindowsRdpEventSource>(), std::make_shared<ProcessMonitor>(),
            std::make_shared<NetworkProbe>(),
            std::make_shared<RdpLauncher>(config.settings.safe_mode)};
}

// What the listeners of every engine share with the controller. An engine thread left running
// after a stop time-out may outlive the controller: it then finds no target and emits nothing.
struct EngineController::Relay {
    std::mutex target_mutex;
    EngineController* target = nullptr;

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
    void detach() {
        std::lock_guard lock(target_mutex);
        target = nullptr;
    }
};

// One engine thread. The thread's own function holds the engine (and through it the adapters
// and the database), so whatever it uses stays valid for as long as it runs.
struct EngineController::Run {
    std::shared_ptr<StopFlag> stop;
    std::unique_ptr<QThread> thread;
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

Listener EngineController::_listener() const {
    Listener listener;
    // The callbacks capture this shared pointer and not the controller, which keeps the relay
    // alive for as long as an engine holds them.
    const auto relay = relay_;
    listener.on_tick = [relay](const EngineStatus& status) {
        {
            // The copy is made before the lock is taken, and stored before the signal goes out, so
            // a receiver that calls last_status() finds this status or a newer one.
            auto snapshot = std::make_shared<const EngineStatus>(status);
            std::lock_guard lock(relay->status_mutex);
            relay->last_status = std::move(snapshot);
        }
        relay->to_target([&](EngineController& c) { emit c.status_changed(status); });
    };
    listener.on_transition = [relay](const Transition& t, const EngineStatus& status) {
        relay->to_target([&](EngineController& c) { emit c.transition(t, status); });
    };
    listener.on_event = [relay](const RdpEvent& event) {
        relay->to_target([&](EngineController& c) { emit c.rdp_event(event); });
    };
    listener.on_notify = [relay](const std::string& message) {
        relay->to_target(
            [&](EngineController& c) { emit c.notify(QString::fromStdString(message)); });
    };
    listener.on_heartbeat = [relay, log = Logger(LOGGER_NAME)](const EngineStatus& status) {
        log.info("heartbeat phase={} health={}", to_text(status.phase),
                 to_text(status.health.state));
        relay->to_target([&](EngineController& c) { emit c.heartbeat(status); });
    };
    listener.on_action = [relay](const std::string& kind, std::optional<std::int64_t> pid,
                                 const std::string& result, const std::string& message) {
        relay->to_target([&](EngineController& c) {
            emit c.action(QString::fromStdString(kind), pid, QString::fromStdString(result),
                          QString::fromStdString(message));
        });
    };
    return listener;
}

void EngineController::start_engine(bool start_monitoring) {
    const Logger log(LOGGER_NAME);
    // Stopping comes before the check, so a configuration without a host still ends the engine
    // that was running.
    stop_engine();
    if (!configured()) {
        return;
    }
    EngineSettings settings = config_.engine_settings();
    // A failed purge is only logged; old rows must not keep monitoring from starting.
    try {
        db_->purge_older_than(config_.settings.log_retention_days);
    } catch (const std::exception& error) {
        log.failure(spdlog::level::err, error, "log retention purge failed");
    }
    EngineAdapters parts = adapters_(config_);
    auto engine = std::make_shared<MonitorEngine>(
        std::move(settings), std::move(parts.events), std::move(parts.processes),
        std::move(parts.network), std::move(parts.launcher), db_, _listener());
    if (start_monitoring) {
        // Submitted before the thread exists, so the engine already has the word when run()
        // begins.
        engine->submit("start");
    }

    auto stop = std::make_shared<StopFlag>();
    // The lambda holds its own references to the engine and the stop flag, so both outlive the
    // controller's if needed. Exceptions are caught inside because one leaving the thread function
    // would end the process.
    std::unique_ptr<QThread> thread(QThread::create([engine, stop, log] {
        try {
            engine->run(*stop);
        } catch (const std::exception& error) {
            log.failure(spdlog::level::err, error, "engine thread failed");
        }
    }));
    thread->setObjectName(QString::fromLatin1(THREAD_NAME));
    thread->start();
    engine_ = std::move(engine);
    run_ = std::make_shared<Run>(Run{std::move(stop), std::move(thread)});
    emit running_changed(true);

    const auto& profile = config_.profile;
    log.info("engine started for {}:{} (safe_mode={})", profile.host, profile.port,
             config_.settings.safe_mode ? "True" : "False");
}

void EngineController::stop_engine() {
    if (!run_) {
        return;
    }
    // Clearing run_ first makes a repeated stop return early, without a second wait or signal.
    const auto run = std::exchange(run_, nullptr);
    run->stop->set();
    // Rounded up so that a tiny time-out does not become zero: 0.0004 s gives 0.4 and waits 1 ms.
    const auto wait_ms = static_cast<qint64>(std::ceil(stop_timeout_s_ * 1000.0));
    if (!run->thread->wait(QDeadlineTimer(wait_ms))) {
        Logger(LOGGER_NAME)
            .warning("engine thread still busy after {} s; leaving it to end after its tick",
                     stop_timeout_s_);
        // The thread object must outlive the thread: it deletes itself once the thread ends
        // (and the event loop runs); its function keeps the engine alive until then.
        QThread* const busy = run->thread.release();
        connect(busy, &QThread::finished, busy, &QObject::deleteLater);
        // The thread may have ended between the time-out and the connect, in which case the
        // finished signal was missed and deletion is requested here. A second deleteLater() on the
        // same object is harmless.
        if (busy->isFinished()) {
            busy->deleteLater();
        }
    }
    emit running_changed(false);
}

void EngineController::apply_config(const AppConfig& config) {
    // Validation and saving come before any change here, so an exception from either leaves the
    // old configuration and the running engine in place.
    config.validate();
    config.save();
    const auto last = last_status();
    // The restart keeps the user's state: after STOPPED or PAUSED the new engine runs without a
    // "start" word. With no status reported yet, monitoring counts as wanted.
    const bool wanted = !last || (last->phase != Phase::STOPPED && last->phase != Phase::PAUSED);
    config_ = config;
    start_engine(wanted && config_.profile.monitoring_enabled);
}

void EngineController::command(const std::string& word) {
    if (!engine_) {
        if (!configured()) {
            return;
        }
        // Started without the "start" word, so that the caller's word is the first one this engine
        // gets.
        start_engine(false);
    }
    engine_->submit(word);
}

void EngineController::clear_history() {
    db_->clear_history();
    if (engine_) {
        engine_->reset_stats();
    }
}

void EngineController::shutdown() {
    // The engine is stopped first so that it normally finishes its writes before the close.
    // Calling this again is harmless, which the destructor relies on after an explicit shutdown.
    stop_engine();
    db_->close();
}

} // namespace halvex::ui
