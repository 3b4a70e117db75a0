// Event source costs: parsing one rendered record, and one tick's incremental read with the
// cursor at the end of a large channel against a small one (the filter must keep them equal).
#include "adapters/event_xml.hpp"
#include "adapters/windows_events.hpp"
#include "core/rdp_events.hpp"
#include "platform/standin/hooks.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace halvex {
namespace {

namespace standin = platform::standin;

// Times parsing one rendered record, and reading new records from a database that stands in for
// the event channel. Both read benchmarks point SystemRoot at their own temporary folder, seed the
// channel in bulk, then let read_all move the source past the seeded rows, so the timed read_new
// calls deal with what comes later. SystemRoot must be set before seeding, so that the seeder, the
// hooks and the source work in the same folder. It is unset and the folder removed once the loop
// ends.
const std::string CLIENT_CHANNEL(CHANNEL);
constexpr int NEW_PER_TICK = 10;

// The record number decides the id and the time: n = 4 gives 1029 at four seconds past the base
// time, while n = 1, 2 and 3 give EVT_CONNECTING. A seeded channel is therefore one quarter 1029.
standin::EventToWrite sample_event(std::int64_t n) {
    return {.channel = CLIENT_CHANNEL,
            .event_id = n % 4 == 0 ? 1029 : EVT_CONNECTING,
            .time = 1740816942.1234567 + static_cast<double>(n),
            .pid = 4120,
            .activity_id = "9e1c6f0a-1b2c-4d5e-8f90-a1b2c3d4e5f6",
            .data = {{"Value", "srv01.example.org:3390"}, {"CustomLevel", "Info"}}};
}

void BM_ParseEventXml(benchmark::State& state) {
    // Rendered once before the loop, so the timing covers parsing alone.
    const std::string xml = standin::render_event_xml(sample_event(1), 123456);
    for (auto _ : state) {
        benchmark::DoNotOptimize(parse_event_xml(xml));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(xml.size()));
}
BENCHMARK(BM_ParseEventXml);

void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // The text is copied before sqlite3_free releases SQLite's buffer; the exception must not
        // refer to freed memory. SQLite may leave the pointer null, hence the fallback text.
        const std::string message = error != nullptr ? error : "sqlite error";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

// Fills the stand-in channel with `count` records in one transaction (the hook writes one
// transaction per record, far too slow for 50,000).
void seed_channel(std::int64_t count) {
    sqlite3* db = nullptr;
    if (sqlite3_open(standin::database_path().c_str(), &db) != SQLITE_OK) {
        throw std::runtime_error("cannot open the stand-in database");
    }
    // SQLite cannot switch to WAL inside a transaction, so this comes before BEGIN. The mode is
    // stored in the file and holds for later connections too.
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "CREATE TABLE IF NOT EXISTS event_log(channel TEXT NOT NULL, record_id INTEGER NOT "
             "NULL, event_id INTEGER NOT NULL, xml TEXT NOT NULL, PRIMARY KEY(channel, "
             "record_id))");
    exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO event_log VALUES(?1, ?2, ?3, ?4)", -1, &insert, nullptr);
    for (std::int64_t n = 1; n <= count; ++n) {
        const auto event = sample_event(n);
        const auto xml = standin::render_event_xml(event, static_cast<std::uint64_t>(n));
        // SQLITE_TRANSIENT makes SQLite take its own copy. For the XML bound below this matters if
        // the binding outlives the string, which dies at the end of each pass.
        sqlite3_bind_text(insert, 1, CLIENT_CHANNEL.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, n);
        sqlite3_bind_int(insert, 3, event.event_id);
        sqlite3_bind_text(insert, 4, xml.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        // A stepped statement must be reset before it can take the next row's bindings.
        sqlite3_reset(insert);
    }
    // An unfinalized statement would make sqlite3_close refuse with SQLITE_BUSY.
    sqlite3_finalize(insert);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

void BM_ReadNew(benchmark::State& state) {
    // Process id and channel size in the name keep parallel runs, and the two sizes within one
    // run, in separate folders.
    const auto root = std::filesystem::temp_directory_path() /
                      ("halvex-bench-events-" + std::to_string(::getpid()) + "-" +
                       std::to_string(state.range(0)));
    std::filesystem::create_directories(root);
    ::setenv("SystemRoot", root.c_str(), 1);
    seed_channel(state.range(0));
    WindowsRdpEventSource source;
    source.read_all(); // the cursor stands at the end
    std::int64_t next = state.range(0) + 1;
    for (auto _ : state) {
        state.PauseTiming();
        // Writing the ten records happens with the timer paused, so only read_new is measured.
        for (int i = 0; i < NEW_PER_TICK; ++i) {
            auto event = sample_event(next++);
            // Replaces the 1029 that sample_event gives for numbers such as 104, so the expected
            // count rests on one event id.
            event.event_id = EVT_CONNECTING;
            standin::write_event(event);
        }
        state.ResumeTiming();
        const auto events = source.read_new();
        if (events.size() != NEW_PER_TICK) {
            state.SkipWithError("read_new missed records");
            // SkipWithError does not leave the loop by itself; the break does, and the clean-up
            // below still runs.
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * NEW_PER_TICK);
    ::unsetenv("SystemRoot");
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_ReadNew)->Arg(100)->Arg(50'000)->Unit(benchmark::kMicrosecond);

// The tick with nothing new: one reverse read of the newest record.
void BM_ReadNewIdle(benchmark::State& state) {
    const auto root =
        std::filesystem::temp_directory_path() /
        ("halvex-bench-idle-" + std::to_string(::getpid()) + "-" + std::to_string(state.range(0)));
    std::filesystem::create_directories(root);
    ::setenv("SystemRoot", root.c_str(), 1);
    seed_channel(state.range(0));
    WindowsRdpEventSource source;
    // Nothing is written after this call, so the timed reads find no new record.
    source.read_all();
    for (auto _ : state) {
        benchmark::DoNotOptimize(source.read_new());
    }
    ::unsetenv("SystemRoot");
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_ReadNewIdle)->Arg(100)->Arg(50'000)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace halvex

BENCHMARK_MAIN();
