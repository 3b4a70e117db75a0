// The engine controller against the stand-in platform (real adapters, a scratch data folder and
// stand-in root per test), and against fakes where a tick has to hang.
#include "adapters/autostart.hpp"
#include "engine_fakes.hpp"
#include "platform/registry.hpp"
#include "storage/database.hpp"
#include "support/gui_environment.hpp"
#include "temp_dir.hpp"
#include "ui/controller.hpp"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <sstream>
#include <thread>

namespace {

using halvex::AppConfig;
using halvex::EngineCommand;
using halvex::EngineStatus;
using halvex::Phase;
using halvex::ui::EngineController;
using namespace std::chrono_literals;

// Drives an EngineController through its public calls and checks what it answers and signals. In
// these tests an engine ticks on a thread of its own, while the test body stays on the main thread
// and lets the event loop turn through wait_until. QSignalSpy objects record the signals, and
// next_statuses picks the statuses that arrive after the moment of the call. The fixture redirects
// the data folder and the system root through environment variables, so these must be set before a
// controller is built. The call here runs during static initialization, ahead of the test bodies.
const auto* const qt_environment = halvex::test::gui_environment();

// The controller's log lines as "name|level|message".
class LogCapture {
public:
    // The captured lines begin with this name, so the expected strings in the tests repeat it as
    // their first field.
    static constexpr const char* NAME = "halvex.ui.controller";

    // Replaces a logger already registered under NAME, because register_logger throws on a
    // duplicate name; hence the drop first. Tests create the capture ahead of the controller so
    // that the lookup by name finds this logger. The sink keeps the last 1000 messages, and older
    // ones fall out and are no longer counted.
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)) {
        spdlog::drop(NAME);
        auto logger = std::make_shared<spdlog::logger>(NAME, sink_);
        // The three fields joined by bars are what count() compares, for example
        // "halvex.ui.controller|info|engine started ...". There is no timestamp, which would make
        // an exact match impossible.
        logger->set_pattern("%n|%l|%v");
        logger->set_level(spdlog::level::trace);
        spdlog::register_logger(logger);
    }
    // Takes the logger out of the registry so the next test does not log into this sink. A thread
    // that still holds the logger by shared pointer keeps it, and the sink with it, alive.
    ~LogCapture() { spdlog::drop(NAME); }

    // Counts exact matches of a whole formatted line, not substrings; a longer message with the
    // same beginning does not count.
    int count(const std::string& line) const {
        int n = 0;
        for (auto each : sink_->last_formatted()) {
            // The formatter appends the platform's line ending to each message; it has to go
            // before the comparison with a plain string.
            while (!each.empty() && (each.back() == '\n' || each.back() == '\r')) {
                each.pop_back();
            }
            n += each == line ? 1 : 0;
        }
        return n;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Runs the event loop until `condition` holds or `timeout` passed.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds timeout = 15s) {
    // A steady clock, so that a change of the system time neither shortens nor stretches the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline on every pass: one that already holds returns
    // true without running any event, and one that became true in the last pass still wins over an
    // expired time-out.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents alone leaves objects marked with deleteLater in place when no event loop
        // is running above it; sending their DeferredDelete events explicitly lets them go while
        // the test waits.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // processEvents returns as soon as the queue is empty, so without a pause this loop would
        // keep a core busy.
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Unpacks the first argument of a recorded signal, which fits status_changed and heartbeat. The
// transition signal carries its status as second argument and is read directly where it is needed.
// The index must be below spy.count().
EngineStatus status_at(const QSignalSpy& spy, qsizetype index) {
    return spy.at(index).at(0).value<EngineStatus>();
}

// Each test gets its own data folder (config.json, history.db) and stand-in root.
class ControllerTest : public ::testing::Test {
protected:
    // Runs before the test body, and the controllers are locals of that body, so each one sees
    // these folders from its construction on. The last argument of setenv makes it overwrite a
    // value inherited from the shell.
    void SetUp() override {
        ::setenv("LOCALAPPDATA", local_.path().c_str(), 1);
        ::setenv("SystemRoot", root_.path().c_str(), 1);
        // The folder exists but stays empty, so a lookup of a program in it finds nothing to run.
        std::filesystem::create_directories(root_.path() / "System32");
    }
    // By now the controllers of the test body are destroyed, while the two scratch folders still
    // exist; they are members and go after this call.
    void TearDown() override {
        ::unsetenv("LOCALAPPDATA");
        ::unsetenv("SystemRoot");
    }

    // A configured profile on a closed local port, ticking fast; no client program exists.
    static AppConfig quick_config() {
        // Builds an equal value on every call, which lets tests compare controller.config() with a
        // fresh quick_config(). The interval of 0.5 s is the lowest one validation accepts (its
        // message gives 0.5..30), and safe mode makes the statuses report a dry run.
        AppConfig config;
        config.profile.host = "127.0.0.1";
        config.profile.port = 1;
        config.settings.tick_interval_s = 0.5;
        config.settings.safe_mode = true;
        return config;
    }

    // Waits for `count` more statuses of the profile named `profile` and returns the last one.
    static std::vector<EngineStatus> next_statuses(QSignalSpy& spy, int count,
                                                   const std::string& profile = "Default") {
        // Collects all matching statuses in order of arrival, not just the last. A time-out is not
        // reported separately: the vector is then shorter than `count`, so callers check its size
        // before they use back().
        std::vector<EngineStatus> seen;
        // Starting at the current count skips what was recorded earlier. With 5 entries in the
        // spy, the first one looked at is index 5.
        qsizetype next = spy.count();
        wait_until([&] {
            for (; next < spy.count(); ++next) {
                auto status = status_at(spy, next);
                // After a change of profile, statuses of the previous engine can still turn up;
                // filtering by name keeps them out of the result. The index moves on either way,
                // so no entry is looked at twice.
                if (status.profile == profile) {
                    seen.push_back(std::move(status));
                }
            }
            return static_cast<int>(seen.size()) >= count;
        });
        return seen;
    }

    // Members rather than statics: googletest builds a new fixture object per test, and with it
    // two new folders.
    halvex::test::TempDir local_;
    halvex::test::TempDir root_;
};

TEST_F(ControllerTest, CommandWithoutHostDoesNothing) {
    EngineController controller(AppConfig{});
    QSignalSpy running(&controller, &EngineController::running_changed);
    // One controller receives all four words in turn, so an engine created by any of them would
    // show in the checks after the loop. The default AppConfig has no host, which is what blocks
    // the start here.
    for (const auto command : {EngineCommand::START, EngineCommand::PAUSE, EngineCommand::STOP,
                               EngineCommand::RECONNECT}) {
        controller.command(command);
    }
    EXPECT_FALSE(controller.configured());
    EXPECT_FALSE(controller.has_engine());
    EXPECT_FALSE(controller.running());
    EXPECT_EQ(running.count(), 0);
    EXPECT_EQ(controller.last_status(), nullptr);
}

TEST_F(ControllerTest, BlankHostIsNotConfigured) {
    AppConfig config;
    // Only a space and a tab: a host that is not empty as a string but blank once whitespace is
    // ignored. start_engine then returns without an engine and without throwing.
    config.profile.host = " \t ";
    EngineController controller(config);
    EXPECT_FALSE(controller.configured());
    controller.start_engine();
    EXPECT_FALSE(controller.has_engine());
}

// Before any engine, a command starts one without monitoring and then applies the word.
TEST_F(ControllerTest, FirstCommandStartsEngineWithoutMonitoring) {
    // PAUSE on a fresh engine ends in STOPPED, not PAUSED, because monitoring was never on; START
    // on the same fresh engine ends in MONITORING. Together they show that the implicit start
    // itself leaves monitoring off.
    const struct {
        EngineCommand command;
        Phase phase;
    } cases[] = {{EngineCommand::PAUSE, Phase::STOPPED}, {EngineCommand::START, Phase::MONITORING}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(halvex::to_text(c.command)));
        EngineController controller(quick_config());
        QSignalSpy running(&controller, &EngineController::running_changed);
        QSignalSpy statuses(&controller, &EngineController::status_changed);
        controller.command(c.command);
        // Checked without running the event loop: the engine counts as running, and
        // running_changed has been emitted, by the time command() returns.
        ASSERT_TRUE(controller.running());
        ASSERT_EQ(running.count(), 1);
        EXPECT_TRUE(running.at(0).at(0).toBool());
        // The command takes effect on the engine's thread, so an early status may still show the
        // state before it. Three statuses leave time for a tick to take it, and only the last one
        // is judged.
        const auto seen = next_statuses(statuses, 3);
        ASSERT_EQ(seen.size(), 3U);
        EXPECT_EQ(seen.back().phase, c.phase);
    }
}

// Every tick is published, also when nothing changes; the heartbeat only at its interval, each
// with its log line; last_status already holds what status_changed carries.
TEST_F(ControllerTest, StatusEveryTickHeartbeatAtInterval) {
    // An interval of 0 is due at every tick, so heartbeats and statuses match in number. With 3600
    // s only the heartbeat of the first tick falls into the test, which gives exactly 1.
    const struct {
        double interval_s;
        bool every_tick;
    } cases[] = {{0.0, true}, {3600.0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval_s);
        LogCapture log;
        auto config = quick_config();
        config.settings.heartbeat_interval_s = c.interval_s;
        EngineController controller(config);
        QSignalSpy statuses(&controller, &EngineController::status_changed);
        QSignalSpy heartbeats(&controller, &EngineController::heartbeat);
        std::mutex mutex;
        QString thread_name;
        std::shared_ptr<const EngineStatus> published;
        // A direct connection runs the lambda on the thread that emits, which is how the test
        // learns the thread's name. Reading last_status inside the slot shows that the value is
        // stored before the signal goes out. The captured locals are declared after the controller
        // and so destroyed before it; the engine has to be stopped while they still exist.
        QObject::connect(
            &controller, &EngineController::status_changed, &controller,
            [&](const EngineStatus&) {
                const std::lock_guard lock(mutex);
                thread_name = QThread::currentThread()->objectName();
                published = controller.last_status();
            },
            Qt::DirectConnection);
        controller.start_engine(false);
        const auto seen = next_statuses(statuses, 4);
        ASSERT_EQ(seen.size(), 4U);
        // The tick count is only stable once the engine has stopped; the event pass after it
        // delivers anything still queued before the numbers are compared.
        controller.stop_engine();
        QCoreApplication::processEvents();
        const int ticks = static_cast<int>(statuses.count());
        EXPECT_EQ(heartbeats.count(), c.every_tick ? ticks : 1);
        for (qsizetype i = 0; i < heartbeats.count(); ++i) {
            const auto beat = status_at(heartbeats, i);
            EXPECT_EQ(beat.phase, Phase::STOPPED);
        }
        const auto beat = status_at(heartbeats, 0);
        // The health text comes from the first beat. As the count must equal the number of
        // heartbeats, every beat has to have logged this same phase and health.
        const std::string line = "halvex.ui.controller|info|heartbeat phase=STOPPED health=" +
                                 std::string(to_text(beat.health.state));
        EXPECT_EQ(log.count(line), heartbeats.count());
        // Taken again for reading, as the lambda wrote these variables on the engine's thread.
        const std::lock_guard lock(mutex);
        EXPECT_EQ(thread_name, "halvex-monitor");
        ASSERT_NE(published, nullptr);
        EXPECT_EQ(*published, status_at(statuses, ticks - 1));
        // Stopping the engine does not clear last_status: it still holds the status of the final
        // tick.
        EXPECT_EQ(*controller.last_status(), *published);
    }
}

// The launcher's dry-run mode follows safe_mode, and so does every status.
TEST_F(ControllerTest, SafeModeMeansDryRun) {
    // Both values are run, so a dry_run that was fixed to either one would fail.
    for (const bool safe : {true, false}) {
        SCOPED_TRACE(safe);
        LogCapture log;
        auto config = quick_config();
        config.settings.safe_mode = safe;
        EngineController controller(config);
        QSignalSpy statuses(&controller, &EngineController::status_changed);
        controller.start_engine();
        const auto seen = next_statuses(statuses, 2);
        ASSERT_EQ(seen.size(), 2U);
        for (const auto& status : seen) {
            EXPECT_EQ(status.dry_run, safe);
        }
        // The log spells the flag "True" or "False" with a capital letter, and the address is host
        // and port of quick_config(). Exactly one such line may appear per start.
        EXPECT_EQ(log.count(std::string("halvex.ui.controller|info|engine started for 127.0.0.1:1 "
                                        "(safe_mode=") +
                            (safe ? "True" : "False") + ")"),
                  1);
    }
}

// Reads the bytes unchanged for a before-and-after comparison. A file that does not open yields an
// empty string, so callers check the first reading is not empty; otherwise two missing files would
// compare as equal.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(ControllerTest, InvalidConfigurationChangesNothing) {
    EngineController controller(quick_config());
    // Applying a configuration equal to the current one still saves it and, with no engine yet,
    // starts one. Both are needed below as the state that must survive.
    controller.apply_config(quick_config()); // writes config.json
    const auto saved = file_text(halvex::config_path());
    ASSERT_FALSE(saved.empty());
    ASSERT_TRUE(controller.running());
    // Created after the engine started, so any entry would mean that the rejected configuration
    // stopped or restarted it.
    QSignalSpy running(&controller, &EngineController::running_changed);

    // Mixes a valid change (the name) with an invalid one (0.1 lies below the minimum of 0.5). The
    // name would reveal a configuration that was taken over in part.
    auto bad = quick_config();
    bad.profile.name = "Other";
    bad.settings.tick_interval_s = 0.1;
    // Written out instead of EXPECT_THROW because the message is checked too: it has to name the
    // setting and its range.
    try {
        controller.apply_config(bad);
        FAIL() << "accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "tick_interval_s must be 0.5..30");
    }
    EXPECT_EQ(file_text(halvex::config_path()), saved);
    EXPECT_EQ(controller.config(), quick_config());
    EXPECT_TRUE(controller.running());
    EXPECT_EQ(running.count(), 0);
}

// Whether the engine of a new server starts monitoring: only when monitoring was on before and
// the new profile wants it.
TEST_F(ControllerTest, ApplyConfigKeepsMonitoringOffWhenPaused) {
    // The first case pauses, so the new engine stays STOPPED although its profile wants
    // monitoring. The second meets both conditions and reaches MONITORING. The third was
    // monitoring, but the new profile switches it off. A paused state is not carried over as
    // PAUSED: the new engine has not monitored yet.
    const struct {
        bool pause_first;
        bool monitoring_enabled;
        Phase expected;
    } cases[] = {{true, true, Phase::STOPPED},
                 {false, true, Phase::MONITORING},
                 {false, false, Phase::STOPPED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pause_first << c.monitoring_enabled);
        EngineController controller(quick_config());
        QSignalSpy statuses(&controller, &EngineController::status_changed);
        controller.start_engine(true);
        if (c.pause_first) {
            controller.command(EngineCommand::PAUSE);
        }
        const Phase before = c.pause_first ? Phase::PAUSED : Phase::MONITORING;
        // The engine has to reach the starting phase before the change, or the case would not test
        // what it says. last_status is null until the first status, hence the check before the
        // access.
        ASSERT_TRUE(wait_until([&] {
            const auto last = controller.last_status();
            return last && last->phase == before;
        }));

        auto changed = quick_config();
        changed.profile.name = "Changed";
        changed.profile.port = 2; // another server: a new engine
        changed.profile.monitoring_enabled = c.monitoring_enabled;
        QSignalSpy running(&controller, &EngineController::running_changed);
        controller.apply_config(changed);
        // One signal for the old engine that stops and one for the new engine that starts.
        EXPECT_EQ(running.count(), 2);
        EXPECT_EQ(controller.config(), changed);
        EXPECT_EQ(halvex::AppConfig::load(halvex::config_path()), changed);
        EXPECT_TRUE(controller.running());
        // Asks for the new profile's name, so a late status of the old engine, still called
        // "Default", cannot satisfy the wait.
        const auto seen = next_statuses(statuses, 3, "Changed");
        ASSERT_EQ(seen.size(), 3U);
        EXPECT_EQ(seen.back().phase, c.expected);
    }
}

// Settings saved while the same server is out keep its recovery: the running engine takes them
// on its own thread, the incident and its attempt go on, and the next statuses carry the new
// values (a new safe mode included). Only a new server builds a new engine, with a fresh start.
TEST_F(ControllerTest, SavingSettingsDuringAnIncidentKeepsItsRecovery) {
    using namespace halvex::test;
    // Counts calls of the factory, not engines: the controller also calls it when it only needs a
    // launcher for a changed safe mode.
    int built = 0;
    auto factory = [&built](const AppConfig& config) {
        ++built;
        auto processes = std::make_shared<FakeProcesses>();
        auto launcher = std::make_shared<FakeLauncher>();
        launcher->processes = processes; // a launched client lives: the machine verifies it
        // The fake takes its dry-run flag from the configuration the factory is given, so the
        // statuses show which configuration the launcher in use was built from.
        launcher->dry = config.settings.safe_mode;
        return halvex::ui::EngineAdapters{std::make_shared<FakeEventSource>(),
                                          processes,
                                          std::make_shared<FakeNetwork>(),
                                          launcher,
                                          {}};
    };
    EngineController controller(quick_config(), factory);
    QSignalSpy statuses(&controller, &EngineController::status_changed);
    QSignalSpy announced(&controller, &EngineController::config_changed);
    controller.command(EngineCommand::START);
    // Asking for a reconnect opens an incident even though no connection was lost. The wait that
    // follows holds on until the first attempt has been launched and is being verified.
    controller.command(EngineCommand::RECONNECT);
    ASSERT_TRUE(wait_until([&] {
        const auto last = controller.last_status();
        return last && last->phase == Phase::VERIFYING && last->attempt == 1;
    }));
    // A copy of the status, because last_status moves on with every tick while the comparison
    // below needs the state before the save.
    const auto before = *controller.last_status();
    QSignalSpy running(&controller, &EngineController::running_changed);

    // Changes values that the status shows (grace, delays, dry run), so the later checks can tell
    // that the running engine took them and not just the stored configuration. The false passed to
    // apply_settings ends up as the profile's auto_reconnect.
    auto settings = quick_config().settings;
    settings.native_grace_s = 90;
    settings.retry_delays_s = {7, 14};
    settings.safe_mode = false;
    controller.apply_settings(settings, false);
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced.at(0).at(0).value<AppConfig>(), controller.config());
    EXPECT_EQ(controller.config().settings, settings);
    EXPECT_FALSE(controller.config().profile.auto_reconnect);
    EXPECT_EQ(AppConfig::load(halvex::config_path()), controller.config()) << "saved";

    // The first status after the save may come from a tick that began before it; the second one is
    // judged.
    const auto seen = next_statuses(statuses, 2);
    ASSERT_EQ(seen.size(), 2U);
    const auto& after = seen.back();
    EXPECT_EQ(after.incident_id, before.incident_id);
    EXPECT_EQ(after.attempt, 1);
    EXPECT_EQ(after.stats.incidents, 1);
    EXPECT_EQ(after.phase, Phase::VERIFYING);
    EXPECT_EQ(after.native_grace_s, 90);
    EXPECT_EQ(after.retry_delays, (std::vector<double>{7, 14}));
    EXPECT_FALSE(after.auto_reconnect);
    EXPECT_FALSE(after.dry_run) << "safe mode off: a launcher that acts";
    EXPECT_EQ(running.count(), 0) << "the engine thread went on";
    // One call for the first engine, one for the new launcher. The event source, processes and
    // network of the running engine stay, and so does its incident.
    EXPECT_EQ(built, 2) << "only a launcher for the new safe mode";

    // Saving what is in force again announces nothing.
    controller.apply_settings(settings, false);
    EXPECT_EQ(announced.count(), 1);

    // Another port is another server: a new engine, which knows no incident.
    auto moved = controller.config().profile;
    moved.port = 2;
    controller.apply_profile(moved);
    EXPECT_EQ(announced.count(), 2);
    EXPECT_EQ(running.count(), 2);
    EXPECT_EQ(built, 3);
    // last_status can still be the old engine's here; waiting for the new address makes the
    // incident checks apply to the new engine.
    ASSERT_TRUE(wait_until([&] {
        const auto last = controller.last_status();
        return last && last->server == "127.0.0.1:2";
    }));
    EXPECT_FALSE(controller.last_status()->incident_id.has_value());
    EXPECT_EQ(controller.last_status()->stats.incidents, 0);
}

// The controller owns the auto-start entry: written every time, removed, announced; a failure
// reaches the caller and announces nothing.
TEST_F(ControllerTest, AutoStartIsWrittenEveryTimeAndAnnounced) {
    namespace autostart = halvex::autostart;
    EngineController controller(quick_config());
    QSignalSpy announced(&controller, &EngineController::autostart_changed);
    EXPECT_FALSE(controller.autostart());

    controller.set_autostart(true);
    EXPECT_TRUE(controller.autostart());
    // Written again even though it exists (here with stale data).
    autostart::set_enabled(true, "/old/place/Halvex");
    controller.set_autostart(true);
    // Reads the stored command itself. controller.autostart() would not do, since it was already
    // true with the stale path in place.
    const auto key = halvex::platform::reg_open_key(std::string(autostart::RUN_KEY),
                                                    halvex::platform::RegAccess::READ);
    ASSERT_TRUE(key);
    EXPECT_EQ(halvex::platform::reg_query_value(key.value(), std::string(autostart::VALUE_NAME))
                  .value()
                  .as_text(),
              autostart::launch_command());
    controller.set_autostart(false);
    EXPECT_FALSE(controller.autostart());
    // Three calls went through the controller: on, on again, off. The direct
    // autostart::set_enabled call in between bypasses it and is not announced.
    ASSERT_EQ(announced.count(), 3);
    EXPECT_FALSE(announced.at(2).at(0).toBool());

    // A registry that cannot be created: its folder would have to live inside a file.
    const auto blocker = root_.path() / "file";
    // The temporary stream closes at the end of the statement, leaving a regular file. SystemRoot
    // is then pointed below it, where no folder can be created.
    std::ofstream(blocker) << "x";
    ::setenv("SystemRoot", (blocker / "Windows").c_str(), 1);
    EXPECT_THROW(controller.set_autostart(true), std::exception);
    EXPECT_EQ(announced.count(), 3);
}

// The counters' reset reaches the engine through its own queue: the next status shows them at
// zero while the incident goes on; the history rows before the clear are gone.
TEST_F(ControllerTest, ClearHistoryResetsCountersOnEngineThread) {
    EngineController controller(quick_config());
    QSignalSpy statuses(&controller, &EngineController::status_changed);
    controller.command(EngineCommand::START);
    controller.command(EngineCommand::RECONNECT);
    ASSERT_TRUE(wait_until([&] {
        const auto last = controller.last_status();
        return last && last->stats.incidents == 1;
    }));
    // Taken as a snapshot to compare with later; it must hold at least one row, or the check that
    // the old rows are gone would pass without testing anything.
    const auto before = controller.db()->recent_transitions();
    ASSERT_FALSE(before.empty());

    // Seconds since the epoch on the system clock, the scale on which the status time is compared
    // below.
    const double cleared_at =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    controller.clear_history();
    // Looks for the old rows instead of demanding an empty table, because the engine keeps running
    // and may add new ones in the meantime.
    for (const auto& row : controller.db()->recent_transitions()) {
        EXPECT_EQ(std::find(before.begin(), before.end(), row), before.end());
    }
    // One tick interval (0.5 s) plus a margin. With a clear at 100.0, a status from 100.1 might
    // belong to a tick that had not yet taken the reset, while one later than 100.6 comes from a
    // tick after it.
    ASSERT_TRUE(wait_until([&] {
        const auto last = controller.last_status();
        return last && last->time > cleared_at + 0.6;
    }));
    const auto last = controller.last_status();
    EXPECT_EQ(last->stats, halvex::Stats{});
    EXPECT_TRUE(last->incident_id.has_value());
}

// Settings that validate field by field but cannot build the engine (its retry policy): the
// file, the configuration in force and the running engine stay as they were.
TEST_F(ControllerTest, AConfigurationThatCannotRunIsNeverSaved) {
    // Each case spoils one setting of an otherwise good configuration. The lambdas capture
    // nothing, so they convert to the plain function pointer. Jitter must lie in [0, 1), which
    // puts 1.0 just outside.
    const struct {
        const char* what;
        void (*spoil)(AppConfig&);
    } cases[] = {
        {"jitter of 1", [](AppConfig& c) { c.settings.retry_jitter = 1.0; }},
        {"no maximum delay", [](AppConfig& c) { c.settings.retry_max_delay_s = 0.0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineController controller(quick_config());
        // Writes the file and starts the engine, so there is a saved text and a running thread for
        // the rejected configuration to leave alone.
        controller.apply_config(quick_config());
        const auto saved = file_text(halvex::config_path());
        ASSERT_TRUE(controller.running());
        QSignalSpy running(&controller, &EngineController::running_changed);

        auto bad = quick_config();
        // A harmless change alongside the bad one: if the configuration were adopted before the
        // engine's parts are checked, the new name would show in config().
        bad.profile.name = "Other";
        c.spoil(bad);
        EXPECT_THROW(controller.apply_config(bad), std::invalid_argument);
        EXPECT_EQ(file_text(halvex::config_path()), saved);
        EXPECT_EQ(controller.config(), quick_config());
        EXPECT_TRUE(controller.running());
        EXPECT_EQ(running.count(), 0);
    }
}

// A history that cannot be replayed ends the engine's thread: the controller forgets that
// engine and publishes monitoring as stopped, with the reason; the next command starts a new
// engine instead of talking to the dead one.
TEST_F(ControllerTest, AnEngineThatCannotStartIsPublishedAsStopped) {
    using namespace halvex::test;
    // read_all runs on the engine's thread, so this exception does not come out of start_engine;
    // it reaches the test later, as the start_failed signal.
    struct BrokenHistory : FakeEventSource {
        std::vector<halvex::RdpEvent> read_all() override {
            throw std::runtime_error("event channel cannot be opened");
        }
    };
    int built = 0;
    auto factory = [&built](const AppConfig&) {
        // Only the first engine gets the broken source. The second one, built for the command at
        // the end, can replay its history and run.
        std::shared_ptr<FakeEventSource> events =
            ++built == 1 ? std::make_shared<BrokenHistory>() : std::make_shared<FakeEventSource>();
        return halvex::ui::EngineAdapters{events,
                                          std::make_shared<FakeProcesses>(),
                                          std::make_shared<FakeNetwork>(),
                                          std::make_shared<FakeLauncher>(),
                                          {}};
    };
    EngineController controller(quick_config(), factory);
    QSignalSpy running(&controller, &EngineController::running_changed);
    QSignalSpy statuses(&controller, &EngineController::status_changed);
    QSignalSpy failed(&controller, &EngineController::start_failed);
    controller.start_engine(true);
    ASSERT_TRUE(wait_until([&] { return failed.count() == 1; }));
    EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("event channel cannot be opened"));
    EXPECT_FALSE(controller.running());
    // True when the thread was started, then false when its failure was noticed: a start that
    // fails on the thread is first seen as running.
    ASSERT_EQ(running.count(), 2);
    EXPECT_FALSE(running.at(1).at(0).toBool());
    // No tick took place, so this single status is made by the controller itself, with the server
    // address taken from the configuration.
    ASSERT_EQ(statuses.count(), 1);
    const auto stopped = status_at(statuses, 0);
    EXPECT_EQ(stopped.phase, Phase::STOPPED);
    EXPECT_EQ(stopped.health.state, halvex::HealthState::STOPPED);
    EXPECT_EQ(stopped.server, "127.0.0.1:1");
    EXPECT_EQ(*controller.last_status(), stopped);

    // running() is already false, so the command builds a new engine, which is the second factory
    // call, and then asks it to monitor.
    controller.command(EngineCommand::START);
    EXPECT_EQ(built, 2);
    EXPECT_TRUE(controller.running());
    EXPECT_TRUE(wait_until([&] {
        const auto last = controller.last_status();
        return last && last->phase == Phase::MONITORING;
    }));
}

// Settings that cannot build an engine (an older file, say): the start fails with the reason,
// a stopped status is published, and every command explains the same instead of doing nothing.
TEST_F(ControllerTest, SettingsThatCannotRunAreExplainedByEveryStart) {
    // The constructor accepts the bad jitter; the error appears only when an engine is to be
    // built.
    auto config = quick_config();
    config.settings.retry_jitter = 1.5;
    EngineController controller(config);
    QSignalSpy statuses(&controller, &EngineController::status_changed);
    QSignalSpy failed(&controller, &EngineController::start_failed);
    // Unlike a failure on the engine's thread, this one is thrown to the caller at once. It is
    // also announced through start_failed, so listeners other than the caller learn of it.
    EXPECT_THROW(controller.start_engine(true), std::invalid_argument);
    EXPECT_FALSE(controller.running());
    ASSERT_EQ(failed.count(), 1);
    ASSERT_EQ(statuses.count(), 1);
    EXPECT_EQ(status_at(statuses, 0).phase, Phase::STOPPED);
    // With no engine in place the command tries a start again and fails the same way, which adds a
    // second start_failed.
    EXPECT_THROW(controller.command(EngineCommand::START), std::invalid_argument);
    EXPECT_EQ(failed.count(), 2);
    EXPECT_FALSE(controller.running());
}

// A failed start names the step that failed; a start that succeeds forgets it.
TEST_F(ControllerTest, AFailedStartNamesItsStep) {
    using namespace halvex::test;
    using halvex::ui::StartStep;
    struct BrokenHistory : FakeEventSource {
        std::vector<halvex::RdpEvent> read_all() override {
            throw std::runtime_error("channel denied");
        }
    };
    // Lets the history replay succeed and fails in the listing of client processes, so this
    // failure has to be told apart from that of the event log.
    struct BrokenProcesses : FakeProcesses {
        halvex::LiveProcesses list_clients() override {
            throw std::runtime_error("no process list");
        }
    };
    // The first two cases keep a valid jitter of 0.1 and break an adapter. The last keeps the
    // adapters working and uses 1.5, which is outside [0, 1). The error text has to come through
    // unchanged in each.
    const struct {
        const char* what;
        bool broken_history;
        bool broken_processes;
        double jitter;
        StartStep step;
        const char* error;
    } cases[] = {
        {"event log", true, false, 0.1, StartStep::EVENT_LOG, "channel denied"},
        {"process list", false, true, 0.1, StartStep::PROCESS_LIST, "no process list"},
        {"settings", false, false, 1.5, StartStep::SETTINGS, "retry_jitter must be in [0, 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int built = 0;
        auto factory = [&](const AppConfig&) {
            // Only the first set of adapters is broken, so that a second start with the same
            // configuration can succeed.
            const bool first = ++built == 1;
            std::shared_ptr<FakeEventSource> events = first && c.broken_history
                                                          ? std::make_shared<BrokenHistory>()
                                                          : std::make_shared<FakeEventSource>();
            std::shared_ptr<FakeProcesses> processes = first && c.broken_processes
                                                           ? std::make_shared<BrokenProcesses>()
                                                           : std::make_shared<FakeProcesses>();
            return halvex::ui::EngineAdapters{events,
                                              processes,
                                              std::make_shared<FakeNetwork>(),
                                              std::make_shared<FakeLauncher>(),
                                              {}};
        };
        auto config = quick_config();
        config.settings.retry_jitter = c.jitter;
        EngineController controller(config, factory);
        QSignalSpy failed(&controller, &EngineController::start_failed);
        // Only the settings case throws here; the other two return normally and fail on the
        // thread. Catching the exception lets all three go on to the same wait for start_failed.
        try {
            controller.start_engine(true);
        } catch (const std::invalid_argument&) {
        }
        ASSERT_TRUE(wait_until([&] { return failed.count() == 1; }));
        ASSERT_TRUE(controller.start_failure().has_value());
        EXPECT_EQ(controller.start_failure()->step, c.step);
        EXPECT_EQ(controller.start_failure()->error, c.error);
        // The settings case is left out because its configuration is still the bad one and would
        // throw again. For the others the recorded failure is gone as soon as start_engine
        // returns, without waiting for a tick.
        if (c.step != StartStep::SETTINGS) {
            controller.start_engine(true);
            EXPECT_FALSE(controller.start_failure().has_value());
        }
    }
}

// A stopped status published for a failed start is not the user's choice: once the settings
// are corrected, or saved again after a replay that failed, monitoring starts.
TEST_F(ControllerTest, ACorrectedSettingStartsMonitoringAgain) {
    using namespace halvex::test;
    struct BrokenHistory : FakeEventSource {
        std::vector<halvex::RdpEvent> read_all() override {
            throw std::runtime_error("event channel cannot be opened");
        }
    };
    // One case fails while the engine is built, the other on its thread during the replay. Both
    // leave a STOPPED status behind, which must not count as monitoring switched off.
    const struct {
        const char* what;
        double jitter;
        bool broken_history;
    } cases[] = {{"bad jitter", 1.5, false}, {"replay failed", 0.1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int built = 0;
        auto factory = [&](const AppConfig&) {
            // The increment is the left operand of &&, so it runs on each call, whether or not the
            // case has a broken history.
            std::shared_ptr<FakeEventSource> events = ++built == 1 && c.broken_history
                                                          ? std::make_shared<BrokenHistory>()
                                                          : std::make_shared<FakeEventSource>();
            return halvex::ui::EngineAdapters{events,
                                              std::make_shared<FakeProcesses>(),
                                              std::make_shared<FakeNetwork>(),
                                              std::make_shared<FakeLauncher>(),
                                              {}};
        };
        auto config = quick_config();
        config.settings.retry_jitter = c.jitter;
        EngineController controller(config, factory);
        QSignalSpy failed(&controller, &EngineController::start_failed);
        try {
            controller.start_engine(true);
        } catch (const std::invalid_argument&) {
        }
        ASSERT_TRUE(wait_until([&] { return failed.count() == 1; }));
        ASSERT_EQ(controller.last_status()->phase, Phase::STOPPED);

        auto corrected = quick_config();
        // 0.2 is valid and differs from both starting values, 1.5 and 0.1, so either case saves an
        // actual change.
        corrected.settings.retry_jitter = 0.2;
        controller.apply_config(corrected);
        EXPECT_TRUE(controller.running());
        // running() alone would also be true for an engine that does not monitor; the phase shows
        // that the earlier wish to monitor was kept.
        EXPECT_TRUE(wait_until([&] {
            const auto last = controller.last_status();
            return last && last->phase == Phase::MONITORING;
        }));
    }
}

// An engine left behind by the stop time-out finishes its tick after a new engine took over:
// nothing it publishes reaches anyone (status, last status, transition, heartbeat), and the
// controller knows a thread is left until it ends.
TEST_F(ControllerTest, OnlyTheCurrentEngineSpeaks) {
    using namespace halvex::test;
    // Shared pointers captured by value in the hook: the hanging thread can still use the flags if
    // the test body returns early.
    auto entered = std::make_shared<halvex::StopFlag>();
    auto release = std::make_shared<halvex::StopFlag>();
    int built = 0;
    auto factory = [&](const AppConfig&) {
        auto events = std::make_shared<FakeEventSource>();
        // Only the first engine hangs. It reports through `entered` that it is inside its tick and
        // then waits for `release`, for 30 s at most, so the thread ends even if an assertion
        // leaves the test first.
        if (++built == 1) {
            events->on_read_new = [entered, release] {
                entered->set();
                release->wait_for(30.0);
            };
        }
        return halvex::ui::EngineAdapters{events,
                                          std::make_shared<FakeProcesses>(),
                                          std::make_shared<FakeNetwork>(),
                                          std::make_shared<FakeLauncher>(),
                                          {}};
    };
    auto config = quick_config();
    // With an interval of 0 a heartbeat is due at every tick, so the late tick of the old engine
    // would have one to publish as well.
    config.settings.heartbeat_interval_s = 0.0;
    // The last argument is the stop time-out in seconds. It is far shorter than the 30 s of the
    // hook, so stopping gives up on the hanging thread.
    EngineController controller(config, factory, 0.2);
    QSignalSpy statuses(&controller, &EngineController::status_changed);
    QSignalSpy transitions(&controller, &EngineController::transition);
    QSignalSpy heartbeats(&controller, &EngineController::heartbeat);
    // Its first tick takes "start" and then hangs: its transition and status are still to come.
    controller.start_engine(true);
    // Without this wait the change below could stop the engine before its tick had begun, and no
    // thread would be left behind.
    ASSERT_TRUE(entered->wait_for(15.0));

    auto moved = config;
    moved.profile.port = 2;
    controller.apply_config(moved);
    EXPECT_TRUE(controller.threads_left());
    // Both engines use the profile name "Default", so the name does not separate them; the port in
    // the server text does.
    const auto seen = next_statuses(statuses, 2);
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen.back().server, "127.0.0.1:2");

    // Released only after the new engine has published, so that the old tick finishes while
    // another engine is the current one.
    release->set();
    ASSERT_TRUE(wait_until([&] { return !controller.threads_left(); }));
    // Delivers what the old thread may have queued just before it ended; only then do the loops
    // below cover all it could have sent.
    QCoreApplication::processEvents();
    for (qsizetype i = 0; i < statuses.count(); ++i) {
        EXPECT_EQ(status_at(statuses, i).server, "127.0.0.1:2") << i;
    }
    for (qsizetype i = 0; i < transitions.count(); ++i) {
        // The status is the second argument of transition, so status_at does not fit here.
        EXPECT_EQ(transitions.at(i).at(1).value<EngineStatus>().server, "127.0.0.1:2") << i;
    }
    for (qsizetype i = 0; i < heartbeats.count(); ++i) {
        EXPECT_EQ(status_at(heartbeats, i).server, "127.0.0.1:2") << i;
    }
    EXPECT_EQ(controller.last_status()->server, "127.0.0.1:2");
}

// Nothing is accepted once the controller was shut down (a save out of a dialog that was open
// while the application quit): no file, no engine, no auto-start entry.
TEST_F(ControllerTest, NothingIsSavedAfterShutdown) {
    EngineController controller(quick_config());
    // Shut down before anything was saved, so the file's absence at the end proves that none of
    // the calls below wrote it. These calls return quietly instead of throwing.
    controller.shutdown();
    auto changed = quick_config();
    changed.settings.native_grace_s = 90;
    controller.apply_config(changed);
    controller.apply_settings(changed.settings, false);
    controller.set_autostart(true);
    controller.start_engine(true);
    EXPECT_FALSE(std::filesystem::exists(halvex::config_path()));
    EXPECT_EQ(controller.config(), quick_config());
    EXPECT_FALSE(controller.has_engine());
    EXPECT_FALSE(controller.autostart());
}

TEST_F(ControllerTest, ShutdownTwiceIsHarmless) {
    EngineController controller(quick_config());
    QSignalSpy running(&controller, &EngineController::running_changed);
    controller.start_engine();
    ASSERT_TRUE(controller.running());
    controller.shutdown();
    EXPECT_FALSE(controller.running());
    EXPECT_NO_THROW(controller.shutdown());
    // One true from the start and one false from the first shutdown; the second shutdown finds
    // nothing to stop and emits nothing.
    ASSERT_EQ(running.count(), 2);
    EXPECT_FALSE(running.at(1).at(0).toBool());
    // The database object can still be reached after shutdown, but a query on it throws.
    EXPECT_THROW(controller.db()->recent_transitions(), std::exception); // closed
}

// A tick that hangs past the stop time-out: the thread is left behind, the controller and its
// database go, and the thread still completes its tick on valid objects (publishing to nobody),
// which are then freed.
TEST_F(ControllerTest, AbandonedThreadOutlivesController) {
    using namespace halvex::test;
    LogCapture log;
    auto events = std::make_shared<FakeEventSource>();
    auto entered = std::make_shared<halvex::StopFlag>();
    auto release = std::make_shared<halvex::StopFlag>();
    // The hook captures the two flags but not `events`. A reference to its own owner would form a
    // cycle, and `watch` could never expire.
    events->on_read_new = [entered, release] {
        entered->set();
        release->wait_for(30.0);
    };
    // Observes the event source without keeping it alive, which makes its expiry the sign that the
    // abandoned thread has let go of its objects.
    std::weak_ptr<FakeEventSource> watch = events;
    {
        auto factory = [&events](const AppConfig&) {
            // Hands over the test's only strong reference, so from here on the engine side alone
            // decides how long the source lives. A second call would pass a null source, so the
            // controller may build just one engine in this scope.
            return halvex::ui::EngineAdapters{std::exchange(events, nullptr),
                                              std::make_shared<FakeProcesses>(),
                                              std::make_shared<FakeNetwork>(),
                                              std::make_shared<FakeLauncher>(),
                                              {}};
        };
        EngineController controller(quick_config(), factory, 0.2);
        QSignalSpy running(&controller, &EngineController::running_changed);
        controller.start_engine(false); // no transition: the tick writes nothing to the history
        ASSERT_TRUE(entered->wait_for(15.0));
        // Returns after the time-out of 0.2 s although the tick is still hanging. The controller
        // then reports that it is not running, while has_engine() stays true.
        controller.stop_engine();
        EXPECT_FALSE(controller.running());
        ASSERT_EQ(running.count(), 2);
        EXPECT_FALSE(running.at(1).at(0).toBool());
        EXPECT_TRUE(controller.has_engine());
    }
    // The controller is destroyed at this point, and the hook still waits: the source is alive
    // only because the abandoned thread's side holds it.
    EXPECT_FALSE(watch.expired());
    release->set();
    // The thread finishes its tick once released and drops the last reference some time later, so
    // the test has to wait for it.
    EXPECT_TRUE(wait_until([&] { return watch.expired(); }));
    // The first tick has a heartbeat due. Its log line shows that the tick ran on past the hook
    // after the controller was gone, and the count of 1 that no further tick followed.
    EXPECT_EQ(log.count("halvex.ui.controller|info|heartbeat phase=STOPPED health=STOPPED"), 1);
}

} // namespace
