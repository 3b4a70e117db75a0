// History store costs: one tick's event batch, and the two queries the desktop runs often,
// over a history of 100,000 rows. Set HALVEX_BENCH_DB to keep the generated file.
#include "platform/path_text.hpp"
#include "sqlite/connection.hpp"
#include "storage/database.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace halvex {
namespace {

// Times both sides of the history store: add_events taking batches of 50, and query_activity and
// day_stats reading a large seeded history. The write benchmark opens a Database of its own and
// closes it before removing the file. The query benchmarks share one Database, seeded when the
// fixture is first set up and held until the program exits. Row times and query windows are all
// offsets from the fixed NOW, so the wall clock does not change which rows fall in a window.
constexpr double NOW = 1'800'000'000.0;
constexpr double DAY = 86400.0;
constexpr int HISTORY_ROWS = 100'000;

std::filesystem::path bench_file(const char* name) {
    if (const char* kept = std::getenv("HALVEX_BENCH_DB")) {
        return kept;
    }
    return std::filesystem::temp_directory_path() /
           ("halvex-bench-" + std::to_string(::getpid()) + "-" + name + ".db");
}

void remove_file(const std::filesystem::path& file) {
    if (std::getenv("HALVEX_BENCH_DB") != nullptr) {
        return;
    }
    std::error_code ignored;
    // SQLite's write-ahead log lives in these two side files; one left behind must not be paired
    // with a new database of the same name.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(file.string() + suffix, ignored);
    }
}

// Everything but the time follows from record_id, so runs are repeatable: record 8 gives event
// 1027, pid 1001 and Value "8".
RdpEvent make_event(std::int64_t record_id, double time) {
    RdpEvent e;
    e.record_id = record_id;
    e.event_id = record_id % 4 == 0 ? 1027 : 1026;
    e.time = time;
    e.pid = 1000 + record_id % 7;
    e.activity_id = "0f3c1f0e-88a1-4c7e-9d0b-6d1d2f0a9e11";
    e.data = {{"Value", std::to_string(record_id % 3000)}, {"Name", "Disconnect Reason"}};
    return e;
}

// 30 days of history: half events, half transitions, and a few hundred actions. Transitions
// and actions go in through one raw transaction: a commit per row would take a minute.
std::unique_ptr<Database> seeded(const std::filesystem::path& file) {
    remove_file(file);
    auto db = std::make_unique<Database>(file);
    const int per_table = HISTORY_ROWS / 2;
    // 2,592,000 s over 50,000 rows is one row of each table every 51.84 s, about 1,667 a day.
    const double step = 30 * DAY / per_table;
    std::vector<RdpEvent> batch;
    for (int i = 0; i < per_table; ++i) {
        batch.push_back(make_event(i + 1, NOW - 30 * DAY + i * step));
        // Only full batches are written, so per_table must stay a multiple of 50 or the last
        // events are dropped.
        if (batch.size() == 50) {
            db->add_events("home", batch);
            batch.clear();
        }
    }
    sqlite::Connection raw(platform::path_to_utf8(file), 5000);
    sqlite::Transaction transaction(raw);
    auto transition = raw.prepare(
        "INSERT INTO transitions(profile, time, old_phase, new_phase, health, incident_id,"
        " attempt, reason) VALUES('home', ?, 'MONITORING', ?, 'CONNECTED', ?, 1, 'reason text')");
    auto action =
        raw.prepare("INSERT INTO actions(profile, time, kind, pid, incident_id, result, message)"
                    " VALUES('home', ?, ?, 4242, ?, 'launched', 'mstsc started')");
    for (int i = 0; i < per_table; ++i) {
        const double time = NOW - 30 * DAY + i * step;
        // Each run of five rows has one native wait, three monitoring rows, then one retry wait.
        const Phase to = i % 5 == 0   ? Phase::NATIVE_RECONNECT_WAIT
                         : i % 5 == 4 ? Phase::RETRY_WAIT
                                      : Phase::MONITORING;
        transition.bind(1, time).bind(2, to_text(to)).bind(3, i).run();
        // SQLite refuses new bindings on a statement that has run until it is reset.
        transition.reset();
        if (i % 200 == 0) {
            action.bind(1, time).bind(2, i % 400 == 0 ? "LAUNCH_CLIENT" : "CLOSE_CLIENT");
            action.bind(3, i).run();
            action.reset();
        }
    }
    transaction.commit();
    return db;
}

void BM_AddEvents50(benchmark::State& state) {
    const auto file = bench_file("add");
    remove_file(file);
    Database db(file);
    // Counts on across iterations, so no batch repeats an earlier record id or time.
    std::int64_t record = 0;
    for (auto _ : state) {
        std::vector<RdpEvent> batch;
        for (int i = 0; i < 50; ++i) {
            ++record;
            batch.push_back(make_event(record, NOW + record));
        }
        db.add_events("home", batch);
    }
    state.SetItemsProcessed(state.iterations() * 50);
    db.close();
    remove_file(file);
}
BENCHMARK(BM_AddEvents50)->Unit(benchmark::kMicrosecond);

// Seeded once for all history benchmarks; the file goes when the program ends.
struct SeededHistory {
    std::filesystem::path file = bench_file("history");
    // Declared after file because its initializer reads file.
    std::unique_ptr<Database> db = seeded(file);
    ~SeededHistory() {
        // Closes the database before its files are removed; members would otherwise outlive this
        // body.
        db.reset();
        remove_file(file);
    }
};

class History : public benchmark::Fixture {
public:
    void SetUp(const benchmark::State&) override {
        // Built on the first SetUp, outside the timed loops, so a run that filters out these
        // benchmarks never pays for seeding.
        static SeededHistory history;
        db_ = history.db.get();
    }
    Database* db_ = nullptr;
};

BENCHMARK_DEFINE_F(History, QueryActivity)(benchmark::State& state) {
    // In the seeded rows, "launch" occurs in the result text of all 250 actions.
    const char* filter = state.range(0) == 0 ? "" : "launch";
    for (auto _ : state) {
        benchmark::DoNotOptimize(db_->query_activity(filter, NOW - 30 * DAY, 1000));
    }
}
BENCHMARK_REGISTER_F(History, QueryActivity)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("filter")
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_DEFINE_F(History, DayStats)(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(db_->day_stats(NOW - DAY));
    }
}
BENCHMARK_REGISTER_F(History, DayStats)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace halvex

BENCHMARK_MAIN();
