// What the history pages cost on the GUI thread: the activity page's refresh (query and table),
// the recovery page's refresh (actions, table and downtime band) and the band's computation on
// its own and one of its reads, over a history of 100,000 rows while another thread writes as the
// engine does. Set HALVEX_BENCH_DB to keep the generated file.
#include "platform/path_text.hpp"
#include "sqlite/connection.hpp"
#include "storage/database.hpp"
#include "storage/downtime.hpp"
#include "ui/pages/activity_log_page.hpp"
#include "ui/pages/recovery_history_page.hpp"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace halvex {
namespace {

constexpr double NOW = 1'800'000'000.0;
constexpr double DAY = 86400.0;
constexpr int HISTORY_ROWS = 100'000;

std::filesystem::path bench_file() {
    if (const char* kept = std::getenv("HALVEX_BENCH_DB")) {
        return kept;
    }
    return std::filesystem::temp_directory_path() /
           ("halvex-bench-ui-" + std::to_string(::getpid()) + ".db");
}

void remove_file(const std::filesystem::path& file) {
    if (std::getenv("HALVEX_BENCH_DB") != nullptr) {
        return;
    }
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(file.string() + suffix, ignored);
    }
}

// 30 days: half client events, half phase changes (an outage every fifth change), and an action
// every 200th change, written in one raw transaction.
void seed(const std::filesystem::path& file) {
    remove_file(file);
    Database{file}; // the schema
    sqlite::Connection raw(platform::path_to_utf8(file), 5000);
    sqlite::Transaction transaction(raw);
    auto event = raw.prepare("INSERT INTO rdp_events(profile, record_id, event_time, event_id, pid,"
                             " activity_id, data) VALUES('home', ?, ?, ?, 4242, NULL, ?)");
    auto transition = raw.prepare(
        "INSERT INTO transitions(profile, time, old_phase, new_phase, health, incident_id,"
        " attempt, reason) VALUES('home', ?, ?, ?, 'CONNECTED', ?, 1, 'reason text')");
    auto action =
        raw.prepare("INSERT INTO actions(profile, time, kind, pid, incident_id, result, message)"
                    " VALUES('home', ?, ?, 4242, ?, 'launched', 'mstsc started')");
    const int per_table = HISTORY_ROWS / 2;
    const double step = 30 * DAY / per_table;
    Phase from = Phase::STOPPED;
    for (int i = 0; i < per_table; ++i) {
        const double time = NOW - 30 * DAY + i * step;
        const int id = i % 4 == 0 ? 1027 : 1026;
        event.bind(1, static_cast<std::int64_t>(i + 1))
            .bind(2, time)
            .bind(3, id)
            .bind(4, "{\"Value\": \"" + std::to_string(i % 3000) +
                         "\", \"Name\": \"Disconnect Reason\"}")
            .run();
        event.reset();
        const Phase to = i % 5 == 0   ? Phase::NATIVE_RECONNECT_WAIT
                         : i % 5 == 4 ? Phase::RETRY_WAIT
                                      : Phase::MONITORING;
        transition.bind(1, time + step / 2)
            .bind(2, to_text(from))
            .bind(3, to_text(to))
            .bind(4, i)
            .run();
        transition.reset();
        from = to;
        if (i % 200 == 0) {
            action.bind(1, time).bind(2, i % 400 == 0 ? "LAUNCH_CLIENT" : "CLOSE_CLIENT");
            action.bind(3, i).run();
            action.reset();
        }
    }
    transaction.commit();
}

// The shared history with a writer thread that stores an event and a phase change every 5 ms
// through the same object, as the engine thread does once per tick (2 s).
class Busy {
public:
    Busy() : file_(bench_file()) {
        seed(file_);
        db_ = std::make_unique<Database>(file_);
        writer_ = std::thread([this] { _write(); });
    }
    ~Busy() {
        stop_ = true;
        writer_.join();
        db_.reset();
        remove_file(file_);
    }
    Database& db() { return *db_; }
    long writes() const { return writes_; }

private:
    void _write() {
        std::int64_t record = 10'000'000;
        while (!stop_) {
            const double time = NOW + static_cast<double>(record - 10'000'000);
            RdpEvent e;
            e.record_id = ++record;
            e.event_id = 1026;
            e.time = time;
            e.pid = 4242;
            e.data = {{"Value", "2308"}, {"Name", "Disconnect Reason"}};
            db_->add_events("home", {e});
            db_->add_transition("home", Transition{time, Phase::MONITORING, Phase::MONITORING, "x"},
                                "CONNECTED", std::nullopt, std::nullopt);
            ++writes_;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::filesystem::path file_;
    std::unique_ptr<Database> db_;
    std::atomic<bool> stop_{false};
    std::atomic<long> writes_{0};
    std::thread writer_;
};

Busy& busy() {
    static Busy history;
    return history;
}

const ui::TablePage::Clock CLOCK = [] { return NOW + 60; };

// Period index: 1 = "24 giờ qua", 3 = "Tất cả".
void BM_ActivityRefresh(benchmark::State& state) {
    ui::ActivityLogPage page(busy().db(), CLOCK);
    page.period_box()->setCurrentIndex(static_cast<int>(state.range(0)));
    if (state.range(1) != 0) {
        page.filter_edit()->setText(QStringLiteral("launch"));
    }
    for (auto _ : state) {
        page.refresh();
    }
    state.counters["rows"] = static_cast<double>(page.shown_rows().size());
}
BENCHMARK(BM_ActivityRefresh)
    ->ArgsProduct({{1, 3}, {0, 1}})
    ->ArgNames({"period", "filter"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The query alone, to tell the history's share from the table's.
void BM_ActivityQuery(benchmark::State& state) {
    const double since = state.range(0) == 1 ? NOW + 60 - DAY : 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(busy().db().query_activity("", since, 2000));
    }
}
BENCHMARK(BM_ActivityQuery)
    ->Arg(1)
    ->Arg(3)
    ->ArgName("period")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The table's own share: 2000 canned rows of the activity page's width, no query.
class CannedPage : public ui::TablePage {
public:
    explicit CannedPage(Database& db)
        : ui::TablePage(db, QStringLiteral("x"), {"a", "b", "c"}, CLOCK) {
        for (int i = 0; i < 2000; ++i) {
            rows_.push_back({QStringLiteral("2026-12-15 15:56:20"), QStringLiteral("EVENT"),
                             QStringLiteral("id=1026 pid=6020 rec=%1 {\"Value\": \"2308\", "
                                            "\"Name\": \"Disconnect Reason\"}")
                                 .arg(i)});
        }
    }
    std::vector<QStringList> rows() override { return rows_; }

private:
    std::vector<QStringList> rows_;
};

void BM_TableFill(benchmark::State& state) {
    CannedPage page(busy().db());
    for (auto _ : state) {
        page.refresh();
    }
}
BENCHMARK(BM_TableFill)->Unit(benchmark::kMillisecond);

void BM_Timestamps2000(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < 2000; ++i) {
            benchmark::DoNotOptimize(ui::TablePage::_ts(NOW - i * 37.0));
        }
    }
}
BENCHMARK(BM_Timestamps2000)->Unit(benchmark::kMillisecond);

// On the GUI thread: the actions, the table, and handing the band to its worker.
void BM_RecoveryRefresh(benchmark::State& state) {
    ui::RecoveryHistoryPage page(busy().db(), CLOCK);
    page.period_box()->setCurrentIndex(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        page.refresh();
    }
    state.counters["rows"] = static_cast<double>(page.shown_rows().size());
}
BENCHMARK(BM_RecoveryRefresh)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->ArgName("period")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The band alone: 1 day, 7 days, everything (the whole transitions table).
void BM_DowntimeSince(benchmark::State& state) {
    const double span[] = {DAY, 7 * DAY, 0.0};
    const double since = span[state.range(0)] > 0 ? NOW + 60 - span[state.range(0)] : 0.0;
    busy(); // seeded before the first measurement
    std::size_t segments = 0;
    for (auto _ : state) {
        segments = downtime_since(busy().db(), since, NOW + 60).segments.size();
    }
    state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_DowntimeSince)
    ->DenseRange(0, 2)
    ->ArgName("span")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// How long the band holds the history's lock at once: one of its reads, about SPAN_READ_ROWS
// changes (0), against the whole seeded table in one read (1).
void BM_TransitionsRead(benchmark::State& state) {
    const double step = 30 * DAY / (HISTORY_ROWS / 2);
    const double start =
        state.range(0) == 0 ? NOW - static_cast<double>(SPAN_READ_ROWS) * step : 0.0;
    std::size_t rows = 0;
    for (auto _ : state) {
        rows = busy().db().transitions_between(start, NOW).size();
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_TransitionsRead)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("whole")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace halvex

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
