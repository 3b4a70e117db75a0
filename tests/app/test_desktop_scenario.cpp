// The desktop over the client and server simulators: a whole outage and its recovery as the
// window and the tray show it, and a flood of client events while the window is shown.
#include "desktop_window.hpp"
#include "platform/standin/hooks.hpp"
#include "scenario_support.hpp"
#include "ui/named_child.hpp"
#include "ui/pages/dashboard_page.hpp"
#include "ui/texts.hpp"
#include "ui/theme.hpp"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <gmock/gmock.h>
#include <iostream>
#include <sqlite3.h>
#include <thread>
#include <time.h>

namespace halvex::test {
namespace {

// The GUI thread's longest busy stretch allowed under the flood. Code built with the address and
// undefined-behaviour sanitizers runs several times slower than the product, so there the limit
// is scaled by the same factor the sanitizers cost.
#if defined(__SANITIZE_ADDRESS__)
constexpr double STALL_LIMIT_MS = 300.0;
#else
constexpr double STALL_LIMIT_MS = 100.0;
#endif

using namespace std::chrono_literals;

class DesktopScenario : public Scenario {
protected:
    void TearDown() override {
        window.reset();
        if (controller) {
            controller->shutdown();
        }
        controller.reset();
        Scenario::TearDown();
    }

    // The real controller and window over the configuration written for the simulators.
    void start_desktop() {
        controller = std::make_unique<ui::EngineController>(AppConfig::load());
        window = std::make_unique<ui::MainWindow>(*controller);
        controller->start_engine(true);
        window->show_initial();
    }

    // The tray's tooltip names a connected session.
    bool tray_says_connected() const {
        return tray()->toolTip().startsWith(QStringLiteral("Halvex — ") +
                                            ui::state_label(HealthState::CONNECTED));
    }

    std::optional<Phase> phase() const {
        const auto status = controller->last_status();
        return status ? std::optional(status->phase) : std::nullopt;
    }

    // The dashboard's live log, and the tray icon.
    const QTableWidget* log_table() const {
        return ui::named_child<QTableWidget>(*window, QStringLiteral("log-table"));
    }
    const ui::TrayIcon* tray() const {
        return ui::named_child<ui::TrayIcon>(*window, QStringLiteral("tray"));
    }

    std::unique_ptr<ui::EngineController> controller;
    std::unique_ptr<ui::MainWindow> window;
};

// One picture per phase the window showed, with the tray's dot at that moment.
struct Stage {
    Phase phase;
    QColor dot;
};

TEST_F(DesktopScenario, OutageAndRecoveryAsTheWindowAndTheTrayShowThem) {
    clear_shots("desktop_scenario_");
    client_reconnects(2); // the client tries during the outage, then shows its error dialog
    write_config();
    const auto client = start_client();
    start_desktop();

    std::vector<Stage> stages;
    QObject::connect(controller.get(), &ui::EngineController::status_changed, window.get(),
                     [&](const EngineStatus& status) {
                         if (!stages.empty() && stages.back().phase == status.phase) {
                             return;
                         }
                         stages.push_back({status.phase, dot_color(tray()->icon())});
                         save_shot(*window, QStringLiteral("desktop_scenario_%1_%2")
                                                .arg(stages.size())
                                                .arg(QString::fromUtf8(to_text(status.phase))));
                     });

    ASSERT_TRUE(wait_until([&] { return tray_says_connected(); }, 30s));
    EXPECT_EQ(dot_color(tray()->icon()), QColor(ui::GREEN));
    save_shot(*window, "desktop_scenario_connected");

    // "Open Remote Desktop" with a client running brings its window forward: no second client.
    Q_EMIT ui::named_child<ui::DashboardPage>(*window, QStringLiteral("dashboard-page"))
        ->open_rdp();
    pump(500ms);
    EXPECT_EQ(clients_of_root(root()), std::vector<pid_t>{client->pid()});

    server->command("stop");
    server->command("drop");
    ASSERT_TRUE(wait_until([&] { return phase() == Phase::NATIVE_RECONNECT_WAIT; }, 30s));
    ASSERT_TRUE(wait_until([&] { return phase() == Phase::WAITING_NETWORK; }, 30s))
        << "the client gave up while the server is away";
    EXPECT_NE(dot_color(tray()->icon()), QColor(ui::GREEN));
    EXPECT_EQ(server->command("start"), "ok start");
    ASSERT_TRUE(
        wait_until([&] { return phase() == Phase::MONITORING && tray_says_connected(); }, 60s));
    pump(200ms);
    save_shot(*window, "desktop_scenario_restored");

    std::vector<Phase> phases;
    for (const auto& stage : stages) {
        phases.push_back(stage.phase);
    }
    EXPECT_THAT(phases, ::testing::IsSupersetOf({Phase::MONITORING, Phase::NATIVE_RECONNECT_WAIT,
                                                 Phase::WAITING_NETWORK, Phase::VERIFYING}));
    const auto relaunch = std::find(phases.begin(), phases.end(), Phase::VERIFYING);
    ASSERT_NE(relaunch, phases.end());
    EXPECT_EQ(phases.back(), Phase::MONITORING);
    EXPECT_EQ(stages.back().dot, QColor(ui::GREEN)) << "the dot follows the confirmed session";
    for (const auto& stage : stages) {
        if (stage.phase == Phase::NATIVE_RECONNECT_WAIT || stage.phase == Phase::WAITING_NETWORK) {
            EXPECT_NE(stage.dot, QColor(ui::GREEN)) << to_text(stage.phase);
        }
    }

    // The user read it all in the live log, in Vietnamese.
    const auto* table = log_table();
    QStringList details;
    for (int row = 0; row < table->rowCount(); ++row) {
        details << table->item(row, 3)->text();
    }
    EXPECT_TRUE(
        details.contains("Mất kết nối Remote Desktop. Halvex đang theo dõi để kết nối lại."));
    EXPECT_TRUE(details.contains("Đã kết nối lại Remote Desktop (Halvex tự mở lại)."));
    EXPECT_TRUE(ui::named_child<QLabel>(*window, QStringLiteral("status-profile"))
                    ->text()
                    .contains("Máy chủ: 127.0.0.1:"));
}

// The whole number before " giây" after `marker` in the text, if the text has one.
std::optional<int> seconds_after(const QString& text, const QString& marker) {
    const qsizetype at = text.indexOf(marker);
    if (at < 0) {
        return std::nullopt;
    }
    bool ok = false;
    const int seconds = text.mid(at + marker.size()).section(QLatin1Char(' '), 0, 0).toInt(&ok);
    return ok ? std::optional(seconds) : std::nullopt;
}

// One outage at the default timings as a user watches it: the client retries for a while and
// gives up with its dialog, the server comes back after 40 s, Halvex takes over when the grace
// it counts from the outage's start is over. The header is read (and pictured) every 5 s: its
// waits only count down, and once the client gave up it says so and when Halvex takes over.
TEST_F(DesktopScenario, TheHeaderCountsDownThroughAnOutageAtTheDefaultTimings) {
    clear_shots("desktop_header_");
    ::setenv("HALVEX_SIM_RECONNECT_INTERVAL_S", "5", 1);
    client_reconnects(3);
    write_config("\"tick_interval_s\": 2.0, \"health_check_interval_s\": 15.0, "
                 "\"heartbeat_interval_s\": 30.0, \"native_grace_s\": 60.0, "
                 "\"native_idle_s\": 75.0, \"native_max_wait_s\": 300.0, "
                 "\"verify_timeout_s\": 60.0, \"network_probe_interval_s\": 10.0, "
                 "\"retry_delays_s\": [5.0, 10.0, 20.0, 30.0, 60.0], \"retry_max_delay_s\": 60.0");
    const auto client = start_client();
    start_desktop();
    ASSERT_TRUE(wait_until([&] { return tray_says_connected(); }, 30s));
    auto* header = ui::named_child<QLabel>(*window, QStringLiteral("explanation-label"));
    QWidget* card = header->parentWidget();

    struct Seen {
        double at;
        std::optional<Phase> phase;
        QString text;
    };
    std::vector<Seen> seen;
    QElapsedTimer clock;
    const auto look = [&] {
        seen.push_back({clock.elapsed() / 1000.0, phase(), header->text()});
        save_shot(*card, QStringLiteral("desktop_header_%1s")
                             .arg(qRound(seen.back().at), 2, 10, QLatin1Char('0')));
    };
    QTimer every_5s;
    QObject::connect(&every_5s, &QTimer::timeout, window.get(), look);

    server->command("stop");
    server->command("drop");
    clock.start();
    look();
    every_5s.start(5000);
    ASSERT_TRUE(wait_until([&] { return phase() == Phase::NATIVE_RECONNECT_WAIT; }, 30s));
    // Back after 40 s, before the grace is over: Halvex relaunches at once when it takes over.
    ASSERT_TRUE(wait_until([&] { return clock.elapsed() >= 40'000; }, 60s));
    EXPECT_EQ(server->command("start"), "ok start");
    ASSERT_TRUE(
        wait_until([&] { return phase() == Phase::MONITORING && tray_says_connected(); }, 120s));
    look();
    every_5s.stop();

    const QString waiting = QStringLiteral("Halvex sẽ tự mở lại sau khoảng ");
    const QString taking_over = QStringLiteral("Halvex sẽ tự mở lại Remote Desktop sau khoảng ");
    std::optional<int> last_wait;
    std::optional<int> last_takeover;
    bool gave_up = false;
    for (const Seen& s : seen) {
        SCOPED_TRACE(testing::Message() << s.at << " s: " << s.text.toStdString());
        std::cout << "header at " << s.at << " s: " << s.text.toStdString() << '\n';
        if (s.phase != Phase::NATIVE_RECONNECT_WAIT) {
            continue;
        }
        if (const auto left = seconds_after(s.text, waiting)) {
            EXPECT_FALSE(gave_up) << "back to waiting for Windows after it gave up";
            EXPECT_LE(*left, last_wait.value_or(60)) << "the wait counts down";
            last_wait = left;
        }
        if (s.text.startsWith(QStringLiteral("Windows đã bỏ cuộc"))) {
            gave_up = true;
            if (const auto left = seconds_after(s.text, taking_over)) {
                EXPECT_LE(*left, last_takeover.value_or(last_wait.value_or(60)));
                last_takeover = left;
            }
        }
    }
    EXPECT_TRUE(gave_up) << "the header said the client gave up";
}

TEST_F(DesktopScenario, AFloodOfClientEventsNeverStallsTheWindow) {
    write_config();
    const auto client = start_client();
    start_desktop();
    ASSERT_TRUE(wait_until([&] { return tray_says_connected(); }, 30s));

    // The event loop's latency, from a 10 ms timer: between two firings, the longest wall-clock
    // gap and the longest time the GUI thread itself was busy (its CPU time). On a machine
    // shared with other work the first also holds the time the thread waited for a processor;
    // the second is what the window's own code costs, and is what must stay under 100 ms.
    const auto thread_cpu_ms = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst_gap = 0;
    double last_cpu = 0.0;
    double worst_busy = 0.0;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        const double cpu = thread_cpu_ms();
        worst_gap = std::max(worst_gap, now - last);
        worst_busy = std::max(worst_busy, cpu - last_cpu);
        last = now;
        last_cpu = cpu;
    });

    constexpr int EVENTS = 5000;
    std::atomic<bool> written{false};
    QElapsedTimer write_clock;
    qint64 write_ms = 0;
    const auto pid = static_cast<std::uint32_t>(client->pid());
    // A chatty client: 20 bursts of 250 records, each burst one transaction of the channel's
    // writer, laid out as the stand-in lays out every record.
    std::thread writer([&] {
        write_clock.start();
        const double base = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        sqlite3* db = nullptr;
        ::sqlite3_open(platform::standin::database_path().c_str(), &db);
        ::sqlite3_busy_timeout(db, 5000);
        constexpr int BURST = 250;
        for (int first = 0; first < EVENTS; first += BURST) {
            ::sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            sqlite3_stmt* last = nullptr;
            ::sqlite3_prepare_v2(db,
                                 "SELECT COALESCE(MAX(record_id), 0) FROM event_log WHERE "
                                 "channel = ?1",
                                 -1, &last, nullptr);
            ::sqlite3_bind_text(last, 1, CHANNEL.data(), static_cast<int>(CHANNEL.size()),
                                SQLITE_TRANSIENT);
            ::sqlite3_step(last);
            std::uint64_t record = static_cast<std::uint64_t>(::sqlite3_column_int64(last, 0));
            ::sqlite3_finalize(last);
            sqlite3_stmt* insert = nullptr;
            ::sqlite3_prepare_v2(db,
                                 "INSERT INTO event_log(channel, record_id, event_id, xml) "
                                 "VALUES(?1, ?2, ?3, ?4)",
                                 -1, &insert, nullptr);
            for (int i = first; i < first + BURST; ++i) {
                platform::standin::EventToWrite event;
                event.channel = CHANNEL;
                event.event_id = EVT_SESSION_CONNECTED;
                event.time = base + i * 0.0001;
                event.pid = pid;
                event.data = {{"SessionId", std::to_string(i)}, {"DomainName", "FLOOD"}};
                const std::string xml = platform::standin::render_event_xml(event, ++record);
                ::sqlite3_bind_text(insert, 1, CHANNEL.data(), static_cast<int>(CHANNEL.size()),
                                    SQLITE_TRANSIENT);
                ::sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(record));
                ::sqlite3_bind_int(insert, 3, event.event_id);
                ::sqlite3_bind_text(insert, 4, xml.c_str(), static_cast<int>(xml.size()),
                                    SQLITE_TRANSIENT);
                ::sqlite3_step(insert);
                ::sqlite3_reset(insert);
            }
            ::sqlite3_finalize(insert);
            ::sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            std::this_thread::sleep_for(100ms);
        }
        ::sqlite3_close(db);
        write_ms = write_clock.elapsed();
        written = true;
    });
    clock.start();
    last_cpu = thread_cpu_ms();
    probe.start();
    const bool all_written = wait_until([&] { return written.load(); }, 60s);
    // Until the engine has handed over the last of them (a periodic line may follow it).
    const QString last_line = QStringLiteral("Đăng nhập phiên %1 ").arg(EVENTS - 1);
    const bool all_shown = wait_until(
        [&] {
            const auto* table = log_table();
            for (int row = 0; row < std::min(table->rowCount(), 20); ++row) {
                if (table->item(row, 3)->text().startsWith(last_line)) {
                    return true;
                }
            }
            return false;
        },
        60s);
    probe.stop();
    writer.join();
    ASSERT_TRUE(all_written);
    ASSERT_TRUE(all_shown);

    std::cout << "[ figures  ] " << EVENTS << " events written in " << write_ms
              << " ms; longest event-loop gap " << worst_gap << " ms, of which the GUI thread "
              << "was busy at most " << worst_busy << " ms\n";
    EXPECT_LT(write_ms, 10000) << "written within a few seconds";
    EXPECT_LE(worst_busy, STALL_LIMIT_MS) << "the GUI thread stalled";
    EXPECT_EQ(log_table()->rowCount(), ui::MAX_LOG_ROWS);
    save_shot(*window, "desktop_flood");
}

} // namespace
} // namespace halvex::test
