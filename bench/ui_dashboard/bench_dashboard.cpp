// The dashboard's share of an engine tick (update_status), one live-log line once the log holds
// its 500 rows, and resuming a paused log after many lines arrived, on an offscreen page of the
// main window's size. The "/shown" variants also run the event loop once, so that layout and
// painting of what changed are counted; resuming always does.
#include "ui/fonts.hpp"
#include "ui/named_child.hpp"
#include "ui/pages/dashboard_page.hpp"
#include "ui/theme.hpp"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

namespace {

using namespace halvex;

// Times the dashboard page's status updates and log lines on Qt's offscreen platform. The run_
// functions hold the loops, and thin wrappers register each of them twice: once for the call alone
// and once with event processing after it. A Page is built, shown and settled before timing
// starts, so its first layout is not counted. The program has its own main because widgets need a
// QApplication before any benchmark runs.
constexpr double NOW = 1'750'000'000.0;

EngineStatus connected_status() {
    EngineStatus s;
    s.time = NOW;
    s.profile = "Văn phòng";
    s.server = "rdp.example.vn:3389";
    s.phase = Phase::MONITORING;
    s.health = {HealthState::CONNECTED, Confidence::CONFIRMED, "session 2 logged on"};
    s.network_up = true;
    s.server_reachable = true;
    ClientSnapshot client;
    client.pid = 4120;
    client.phase = ClientPhase::CONNECTED;
    client.session_id = "2";
    client.connected_since = NOW - 3600.0;
    s.clients = {client};
    s.stats.native_recoveries = 3;
    s.stats.fallback_recoveries = 1;
    // Connected for an hour, after an outage of 100 seconds.
    s.stats.last_connected_at = NOW - 3600.0;
    s.stats.last_disconnect_at = NOW - 3700.0;
    return s;
}

// Starts from the connected status, so the two differ just in the fields set here. It relies on
// that status holding one client, since front() on an empty list is undefined.
EngineStatus retry_status() {
    EngineStatus s = connected_status();
    s.phase = Phase::RETRY_WAIT;
    s.health = {HealthState::RECOVERING, Confidence::CONFIRMED, "retry 2 after launch failed"};
    s.clients.front().phase = ClientPhase::DISCONNECTED;
    s.clients.front().error_dialog = true;
    s.incident_id = 12;
    s.attempt = 2;
    s.server_reachable = false;
    s.next_check_at = NOW + 20.0;
    return s;
}

struct Page {
    Page() {
        page.set_configured(true, QStringLiteral("Văn phòng"),
                            QStringLiteral("rdp.example.vn:3389"));
        page.resize(1560, 960);
        page.show();
        // Handles the events raised by showing the page, which would otherwise fall into the first
        // timed iteration.
        QApplication::processEvents();
    }
    ui::DashboardPage page;
};

// Steady: the same situation tick after tick, only the clock moves.
void run_update_status(benchmark::State& state, bool shown) {
    Page p;
    EngineStatus s = connected_status();
    for (auto _ : state) {
        // Two seconds per update, the step of one engine tick.
        s.time += 2.0;
        p.page.update_status(s);
        if (shown) {
            QApplication::processEvents();
        }
    }
}

// Worst case: every tick flips the whole page between connected and a retry.
void run_update_status_flipping(benchmark::State& state, bool shown) {
    Page p;
    const std::vector<EngineStatus> statuses{connected_status(), retry_status()};
    std::size_t i = 0;
    for (auto _ : state) {
        // Even passes show the connected status and odd ones the retry. Both are built beforehand
        // and carry the same time, so the flip is due to the situation alone.
        p.page.update_status(statuses[i++ % 2]);
        if (shown) {
            QApplication::processEvents();
        }
    }
}

void run_add_log_at_bound(benchmark::State& state, bool shown) {
    Page p;
    for (int i = 0; i < ui::MAX_LOG_ROWS; ++i) {
        p.page.add_log(NOW + i, ui::LogLevel::INFO, QStringLiteral("Đang kết nối"),
                       QStringLiteral("rdp.example.vn (PID 4120)"));
    }
    QApplication::processEvents();
    double t = NOW + ui::MAX_LOG_ROWS;
    for (auto _ : state) {
        p.page.add_log(t, ui::LogLevel::BAD, QStringLiteral("Mất kết nối"),
                       QStringLiteral("Kết nối bị đóng (mất mạng) (mã 2308)"));
        t += 1.0;
        if (shown) {
            QApplication::processEvents();
        }
    }
}

// Resuming the live log after state.range(0) lines arrived while it was paused (a full log
// before): the click and the first pass of the event loop that draws the result.
void BM_ResumeHeldLog(benchmark::State& state) {
    Page p;
    for (int i = 0; i < ui::MAX_LOG_ROWS; ++i) {
        p.page.add_log(NOW + i, ui::LogLevel::INFO, QStringLiteral("Đang kết nối"),
                       QStringLiteral("rdp.example.vn (PID 4120)"));
    }
    auto* hold = ui::named_child<QPushButton>(p.page, QStringLiteral("hold-log"));
    QApplication::processEvents();
    const auto held = state.range(0);
    double t = NOW + ui::MAX_LOG_ROWS;
    for (auto _ : state) {
        state.PauseTiming();
        hold->click();
        for (std::int64_t i = 0; i < held; ++i) {
            p.page.add_log(t, ui::LogLevel::BAD, QStringLiteral("Mất kết nối"),
                           QStringLiteral("Kết nối bị đóng (mất mạng) (mã 2308)"));
            t += 1.0;
        }
        state.ResumeTiming();
        hold->click();
        QApplication::processEvents();
    }
}

void BM_UpdateStatus(benchmark::State& state) {
    run_update_status(state, false);
}
void BM_UpdateStatusShown(benchmark::State& state) {
    run_update_status(state, true);
}
void BM_UpdateStatusFlipping(benchmark::State& state) {
    run_update_status_flipping(state, false);
}
void BM_UpdateStatusFlippingShown(benchmark::State& state) {
    run_update_status_flipping(state, true);
}
void BM_AddLogAtBound(benchmark::State& state) {
    run_add_log_at_bound(state, false);
}
void BM_AddLogAtBoundShown(benchmark::State& state) {
    run_add_log_at_bound(state, true);
}

BENCHMARK(BM_UpdateStatus)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateStatusShown)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateStatusFlipping)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateStatusFlippingShown)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddLogAtBound)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddLogAtBoundShown)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResumeHeldLog)->Arg(3)->Arg(500)->Arg(200'000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so this must be set earlier.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The set-up card's detection reads a stand-in Windows folder: a throw-away one.
    QTemporaryDir windows;
    // The folder object is declared before the application, so it is destroyed after it and the
    // path stays valid throughout.
    qputenv("SystemRoot", windows.path().toUtf8());
    QApplication app(argc, argv);
    // Fonts and style sheet are in place before a benchmark builds its page, so the measured
    // layout uses them.
    halvex::ui::install_fonts();
    app.setStyleSheet(halvex::ui::STYLESHEET);
    // QApplication has already taken the Qt options out of argv; the benchmark library reads what
    // remains.
    benchmark::Initialize(&argc, argv);
    // Runs the benchmarks on this thread, the one that owns the application, as Qt requires for
    // widgets.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
