/*
 * Keeps the history of events, phase changes and actions in one SQLite file and computes the feed
 * and figures read back from it. A writing method packs its row into a closure that owns its data
 * and hands it to _write, which runs it at once or appends it to held_. Compaction works on a
 * second connection without the mutex, while compacting_ sends new writes to that queue;
 * _store_held empties it when the compaction ends, before a later write and on close. Queries hold
 * the same mutex and read the file alone, so a held row shows up only once it is stored.
 */
#include "storage/database.hpp"

#include "core/log.hpp"
#include "platform/path_text.hpp"
#include "sqlite/connection.hpp"
#include "storage/event_json.hpp"
#include "storage/text_case.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <stdexcept>
#include <utility>

namespace halvex {

namespace {

// Applies to both the long-lived connection and the compaction's own one, since connect makes them
// both.
constexpr int BUSY_TIMEOUT_MS = 5000;
constexpr double SECONDS_PER_DAY = 86400.0;

// Runs on every open, so each statement must tolerate what already exists; a column edited here
// does not reach a table that is already in the file. The UNIQUE constraint on rdp_events is what
// the ON CONFLICT clause in add_events refers to: SQLite rejects that insert without it. The ids
// give insertion order, which several queries use to order rows or break ties.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS meta(
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS rdp_events(
  id          INTEGER PRIMARY KEY,
  profile     TEXT    NOT NULL,
  record_id   INTEGER NOT NULL,
  event_time  REAL    NOT NULL,
  event_id    INTEGER NOT NULL,
  pid         INTEGER,
  activity_id TEXT,
  data        TEXT,
  UNIQUE(record_id, event_time));
CREATE TABLE IF NOT EXISTS transitions(
  id          INTEGER PRIMARY KEY,
  profile     TEXT    NOT NULL,
  time        REAL    NOT NULL,
  old_phase   TEXT    NOT NULL,
  new_phase   TEXT    NOT NULL,
  health      TEXT,
  incident_id INTEGER,
  attempt     INTEGER,
  reason      TEXT);
CREATE TABLE IF NOT EXISTS actions(
  id          INTEGER PRIMARY KEY,
  profile     TEXT    NOT NULL,
  time        REAL    NOT NULL,
  kind        TEXT    NOT NULL,
  pid         INTEGER,
  incident_id INTEGER,
  result      TEXT,
  message     TEXT);
CREATE INDEX IF NOT EXISTS ix_transitions_time ON transitions(time);
CREATE INDEX IF NOT EXISTS ix_events_time ON rdp_events(event_time);
)sql";

// The three sources of the activity feed, each newest first through its time index (actions
// are few and unindexed). The feed merges them and stops once it has read what it may return.
constexpr std::array<const char*, 3> ACTIVITY_SOURCES{
    "SELECT time, 'STATE', old_phase || ' -> ' || new_phase || ' | ' || COALESCE(health, '')"
    " || ' | ' || COALESCE(reason, '')"
    " FROM transitions WHERE time >= ?1 ORDER BY time DESC LIMIT ?2",
    "SELECT time, 'ACTION', kind || ' pid=' || COALESCE(CAST(pid AS TEXT), '-') || ' '"
    " || COALESCE(result, '') || ' | ' || COALESCE(message, '')"
    " FROM actions WHERE time >= ?1 ORDER BY time DESC LIMIT ?2",
    "SELECT event_time, 'EVENT', 'id=' || event_id || ' pid=' || COALESCE(CAST(pid AS TEXT), '-')"
    " || ' rec=' || record_id || ' ' || COALESCE(data, '')"
    " FROM rdp_events WHERE event_time >= ?1 ORDER BY event_time DESC LIMIT ?2",
};

// The reason of the transition that ends an outage in a confirmed session.
constexpr std::string_view RECOVERED_REASON = "session confirmed (event 1027)";

// Compares stored text, so these names must equal what to_text wrote in add_transition. A phase
// that is not listed counts as up and therefore ends an outage in day_stats.
bool is_down_phase(std::string_view phase) {
    static constexpr std::string_view DOWN[] = {
        "NATIVE_RECONNECT_WAIT",   "CHECKING",       "WAITING_NETWORK", "VERIFYING", "RETRY_WAIT",
        "AUTHENTICATION_REQUIRED", "RECOVERY_FAILED"};
    return std::find(std::begin(DOWN), std::end(DOWN), phase) != std::end(DOWN);
}

// The SQL must take the start time as its single parameter and return the number in its first
// column.
std::int64_t count(sqlite::Connection& connection, std::string_view sql, double since) {
    auto statement = connection.prepare(sql);
    statement.bind(1, since);
    return statement.step() ? statement.column_int64(0) : 0;
}

// The columns every transition query selects, and the row they make.
constexpr const char* TRANSITION_COLUMNS =
    "SELECT time, old_phase, new_phase, health, incident_id, attempt, reason FROM transitions";

// Reads by position, so the indexes follow the order in TRANSITION_COLUMNS and the fields of
// TransitionRow; change the three together. The statement must stand on a row, that is, after a
// step that returned true. The optional fields are the columns the schema lets be NULL.
TransitionRow transition_row(const sqlite::Statement& row) {
    return {row.column_double(0),        row.column_text(1),           row.column_text(2),
            row.column_optional_text(3), row.column_optional_int64(4), row.column_optional_int64(5),
            row.column_optional_text(6)};
}

// A connection on the history file. SQLite takes UTF-8 file names; the narrow native form on
// Windows is the ANSI code page, which would miss (or fail on) a data folder under a non-ASCII
// user name.
std::unique_ptr<sqlite::Connection> connect(const std::filesystem::path& file) {
    return std::make_unique<sqlite::Connection>(platform::path_to_utf8(file), BUSY_TIMEOUT_MS);
}

} // namespace

// An empty clock falls back to the engine's system wall clock. The connection stays local until
// the schema is committed, so a failure on the way closes it and leaves no half-built object.
Database::Database(const std::filesystem::path& file, Clock clock)
    : file_(file), clock_(clock ? std::move(clock) : EngineClock::system().wall) {
    // A bare file name has an empty parent path, which names no folder to create.
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path());
    }
    auto connection = connect(file);
    // WAL lets another process read while this one writes; it is set on every open.
    connection->use_wal_journal();
    // Begun after the journal switch because SQLite cannot change into WAL mode inside a
    // transaction. The tables and indexes appear together or not at all.
    sqlite::Transaction transaction(*connection);
    connection->exec(SCHEMA);
    transaction.commit();
    connection_ = std::move(connection);
}

// Defined here because the header only declares sqlite::Connection, and unique_ptr needs the
// complete type to delete it. Waiting for a compaction and storing held writes belong to close.
Database::~Database() = default;

// Call it with mutex_ held, and use the reference only that long: close resets the connection
// under the same mutex.
sqlite::Connection& Database::_open_connection() const {
    if (!connection_) {
        throw std::runtime_error("history database is closed");
    }
    return *connection_;
}

void Database::close() {
    // A unique_lock, because the wait must release the mutex: compact needs it to clear
    // compacting_.
    std::unique_lock lock(mutex_);
    // The compaction's own connection works on the file still; the writes it held must not go.
    compaction_ended_.wait(lock, [this] { return !compacting_; });
    if (connection_) {
        // Closing always closes; what the file cannot take now (full disk, say) is logged.
        _store_held(*connection_);
    }
    // Drops whatever could not be stored above. Later writes throw in _open_connection before they
    // reach the queue.
    held_.clear();
    connection_.reset();
}

// A write may run long after its caller returned, and on another thread, such as the one ending a
// compaction. It must therefore own all its data, open its own transaction and use the connection
// it is given.
void Database::_write(Write write) {
    std::lock_guard lock(mutex_);
    // Checked before anything is queued, so that a write on a closed history throws instead of
    // being held.
    auto& connection = _open_connection();
    if (compacting_) {
        // The compaction holds the file's write lock: waiting for it here would hold up every
        // query behind this object's lock, and past the busy time-out lose the row.
        held_.push_back(std::move(write));
        return;
    }
    // Older rows go first so that ids follow the order of the calls, which the queries sorting by
    // id rely on.
    if (!_store_held(connection)) {
        // Behind the held write that still fails, in order, and stored with it: this row is
        // held like one written during a compaction, not lost, and the older row's failure is
        // not this caller's.
        held_.push_back(std::move(write));
        return;
    }
    // An exception from here is about the caller's own row and goes straight to it.
    write(connection);
}

// Needs mutex_ held. With three writes queued and the second failing, the first is stored and
// removed, the second and third stay, the log mentions 1 later one, and the answer is false.
bool Database::_store_held(sqlite::Connection& connection) {
    while (!held_.empty()) {
        try {
            held_.front()(connection);
        } catch (const std::exception& error) {
            // Its caller has long returned: the log is where this is told, once per held row.
            if (!held_failure_logged_) {
                held_failure_logged_ = true;
                Logger("halvex.storage.database")
                    .failure(spdlog::level::err, error,
                             "a held history write failed; it and {} later ones stay held",
                             held_.size() - 1);
            }
            return false;
        }
        // Removed only after it ran without throwing, so a failed write keeps its place. Clearing
        // the flag lets the next write that fails have its own log entry.
        held_.erase(held_.begin());
        held_failure_logged_ = false;
    }
    return true;
}

void Database::add_events(std::string_view profile, const std::vector<RdpEvent>& events) {
    // Nothing to store, yet a closed history must still throw, as it does for a list with events.
    if (events.empty()) {
        std::lock_guard lock(mutex_);
        _open_connection();
        return;
    }
    // Copies the profile and the events, since the caller's view and vector may be gone when a
    // held write runs.
    _write([profile = std::string(profile), events](sqlite::Connection& connection) {
        // One transaction for the whole batch: if one event fails, none of the list is stored.
        sqlite::Transaction transaction(connection);
        // Only a clash of record id and time is skipped; other constraint failures still throw.
        auto insert = connection.prepare("INSERT INTO rdp_events(profile, record_id, event_time,"
                                         " event_id, pid, activity_id, data)"
                                         " VALUES(?, ?, ?, ?, ?, ?, ?)"
                                         " ON CONFLICT(record_id, event_time) DO NOTHING");
        for (const auto& event : events) {
            insert.bind(1, profile)
                .bind(2, event.record_id)
                .bind(3, event.time)
                .bind(4, event.event_id)
                .bind(5, event.pid)
                .bind(6, event.activity_id)
                .bind(7, event_data_json(event.data));
            insert.run();
            // SQLite refuses new values on a statement that has run and was not reset, so this
            // must come before the next round of binds.
            insert.reset();
        }
        transaction.commit();
    });
}

// The time is the transition's own, not the clock's, so holding the row does not shift it. An
// empty incident id or attempt is stored as NULL.
void Database::add_transition(std::string_view profile, const Transition& transition,
                              std::string_view health, std::optional<std::int64_t> incident_id,
                              std::optional<std::int64_t> attempt) {
    _write([profile = std::string(profile), transition, health = std::string(health), incident_id,
            attempt](sqlite::Connection& connection) {
        sqlite::Transaction transaction(connection);
        connection
            .prepare("INSERT INTO transitions(profile, time, old_phase, new_phase, health,"
                     " incident_id, attempt, reason) VALUES(?, ?, ?, ?, ?, ?, ?, ?)")
            .bind(1, profile)
            .bind(2, transition.time)
            .bind(3, to_text(transition.old_phase))
            .bind(4, to_text(transition.new_phase))
            .bind(5, health)
            .bind(6, incident_id)
            .bind(7, attempt)
            .bind(8, transition.reason)
            .run();
        transaction.commit();
    });
}

void Database::add_action(std::string_view profile, std::string_view kind,
                          std::optional<std::int64_t> pid, std::optional<std::int64_t> incident_id,
                          std::string_view result, std::string_view message) {
    // The moment of the call, also for a row held until a compaction ends.
    const double time = clock_();
    // An empty pid is stored as NULL, which the activity feed shows as "-".
    _write([profile = std::string(profile), time, kind = std::string(kind), pid, incident_id,
            result = std::string(result),
            message = std::string(message)](sqlite::Connection& connection) {
        sqlite::Transaction transaction(connection);
        connection
            .prepare("INSERT INTO actions(profile, time, kind, pid, incident_id, result, message)"
                     " VALUES(?, ?, ?, ?, ?, ?, ?)")
            .bind(1, profile)
            .bind(2, time)
            .bind(3, kind)
            .bind(4, pid)
            .bind(5, incident_id)
            .bind(6, result)
            .bind(7, message)
            .run();
        transaction.commit();
    });
}

// Held during a compaction, it keeps its place in the queue: rows written before the call are
// deleted, rows written after it stay.
void Database::clear_history() {
    _write([](sqlite::Connection& connection) {
        sqlite::Transaction transaction(connection);
        connection.exec("DELETE FROM rdp_events; DELETE FROM transitions; DELETE FROM actions;");
        transaction.commit();
    });
}

// A compaction that has already started keeps the copy it took.
void Database::set_compaction_hook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    compaction_hook_ = std::move(hook);
}

// Works in three stages: mark the compaction under the lock, do the slow work with the lock free,
// then clear the mark and store the held writes under the lock again.
void Database::compact() {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        _open_connection(); // a closed history is not reopened behind its owner's back
        if (compacting_) {
            return;
        }
        // Set under the same lock as the test above, so two callers cannot both start.
        compacting_ = true;
        // Copied so that it can run without the lock: the hook may query or write, but must not
        // call close, which would wait for this very compaction.
        hook = compaction_hook_;
    }
    // The failure is kept until the end because compacting_ has to be cleared in every case. If it
    // stayed set, all later writes would be held and close would wait forever.
    std::exception_ptr failure;
    try {
        if (hook) {
            hook();
        }
        // Its own connection: in WAL mode the other one keeps reading its snapshot meanwhile.
        const auto connection = connect(file_);
        // Run outside a transaction, since SQLite refuses VACUUM inside one.
        connection->exec("VACUUM");
        // In WAL mode the vacuumed pages sit in the log until a checkpoint; fold them back so
        // the file actually shrinks now.
        connection->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (...) {
        failure = std::current_exception();
    }
    {
        // The compaction's connection closed with the try block, so its locks are gone. Clearing
        // the flag and storing the held writes under one lock keeps a new write from getting ahead
        // of them.
        std::lock_guard lock(mutex_);
        compacting_ = false;
        if (connection_) {
            // One that fails stays held and goes with the next write; it is logged, and it is
            // not the compaction's failure.
            _store_held(*connection_);
        }
    }
    compaction_ended_.notify_all();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void Database::purge_older_than(int days) {
    // Fixed at the call, so a purge held by a compaction does not reach further. For 7 days at
    // time 1000000 the cutoff is 1000000 - 604800 = 395200; a row at exactly 395200 stays, because
    // the deletes use a strict comparison.
    const double cutoff = clock_() - days * SECONDS_PER_DAY;
    _write([cutoff](sqlite::Connection& connection) {
        sqlite::Transaction transaction(connection);
        connection.prepare("DELETE FROM rdp_events WHERE event_time < ?").bind(1, cutoff).run();
        connection.prepare("DELETE FROM transitions WHERE time < ?").bind(1, cutoff).run();
        connection.prepare("DELETE FROM actions WHERE time < ?").bind(1, cutoff).run();
        transaction.commit();
    });
}

// Merges three sorted sources by taking the newest of their current rows each time. With states at
// 10 and 7, an action at 9 and an event at 8, the feed reads 10, 9, 8, 7.
std::vector<ActivityRow> Database::query_activity(std::string_view filter, double since,
                                                  int limit) const {
    std::lock_guard lock(mutex_);
    auto& connection = _open_connection();
    // The number of rows the merge may read in total: with a limit of 1000, that is 1000
    // unfiltered and 5000 filtered. Each source gets the same cap, since all the newest rows may
    // come from one. The 64-bit product cannot overflow.
    const std::int64_t fetch =
        filter.empty() ? std::int64_t{limit} : std::int64_t{5} * std::int64_t{limit};
    // The statement stands on its source's next unread row; its columns may be read only while
    // has_row is true.
    struct Source {
        sqlite::Statement statement;
        bool has_row = false;
    };
    std::vector<Source> sources;
    for (const char* sql : ACTIVITY_SOURCES) {
        auto statement = connection.prepare(sql);
        statement.bind(1, since).bind(2, fetch);
        const bool has_row = statement.step();
        sources.push_back({std::move(statement), has_row});
    }
    const std::string needle = unicode_lower(filter);
    std::vector<ActivityRow> rows;
    // Stops at whichever comes first, rows read or rows kept; without a filter the two advance
    // together. A zero or negative limit gives an empty feed.
    for (std::int64_t read = 0; read < fetch && std::cmp_less(rows.size(), limit); ++read) {
        Source* newest = nullptr;
        for (auto& source : sources) {
            // The strict comparison leaves equal times in source order: state, then action, then
            // event.
            if (source.has_row && (newest == nullptr || source.statement.column_double(0) >
                                                            newest->statement.column_double(0))) {
                newest = &source;
            }
        }
        if (newest == nullptr) {
            break;
        }
        const auto& head = newest->statement;
        // Copied before the step below, which replaces the statement's current columns.
        ActivityRow row{head.column_double(0), head.column_text(1), head.column_text(2)};
        newest->has_row = newest->statement.step();
        // Kind and detail are searched as one text, so a filter can match the kind, the detail or
        // a piece across both. Both sides go through the same lower-casing.
        if (needle.empty() ||
            unicode_lower(row.kind + " " + row.detail).find(needle) != std::string::npos) {
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

DayStats Database::day_stats(double since) const {
    std::lock_guard lock(mutex_);
    auto& connection = _open_connection();
    DayStats stats;
    stats.sessions = count(connection,
                           "SELECT COUNT(*) FROM rdp_events WHERE event_id = 1027"
                           " AND event_time >= ?",
                           since);
    // IS NOT treats NULL as a value, so a launch without a result is counted; with <> it would
    // drop out.
    stats.launches = count(connection,
                           "SELECT COUNT(*) FROM actions WHERE kind = 'LAUNCH_CLIENT'"
                           " AND time >= ? AND result IS NOT 'blocked'",
                           since);
    stats.failures = count(connection,
                           "SELECT COUNT(*) FROM transitions WHERE time >= ?"
                           " AND new_phase IN ('RETRY_WAIT', 'RECOVERY_FAILED')",
                           since);
    // A recovery is Halvex's own when a launch was asked for during its outage.
    std::vector<double> launched_at;
    // Sorted by time for the binary search below. Blocked launches are included here, unlike in
    // stats.launches.
    auto launches = connection.prepare(
        "SELECT time FROM actions WHERE kind = 'LAUNCH_CLIENT' AND time >= ? ORDER BY time");
    launches.bind(1, since);
    while (launches.step()) {
        launched_at.push_back(launches.column_double(0));
    }
    // The walk depends on order; the id settles equal times by insertion.
    auto walk = connection.prepare("SELECT time, new_phase, reason FROM transitions"
                                   " WHERE time >= ? ORDER BY time, id");
    walk.bind(1, since);
    // Starts as up: an outage already running at since counts from its first down transition in
    // the period, and an up transition before any down one adds nothing.
    bool down = false;
    double opened = 0.0;
    while (walk.step()) {
        const double time = walk.column_double(0);
        if (is_down_phase(walk.column_text(1))) {
            // Moves between down phases keep the first start, so RETRY_WAIT after CHECKING is
            // still the same outage.
            if (!down) {
                down = true;
                opened = time;
            }
        } else if (down) {
            // Down at 100, another down phase at 130 and a confirmed session at 160 add 60
            // seconds. An outage that ends for another reason adds its time too, but counts as no
            // recovery.
            stats.downtime += time - opened;
            down = false;
            if (walk.column_text(2) == RECOVERED_REASON) {
                // Finds the first launch at or after the start of the outage. As the list is
                // sorted, testing that one is enough: for an outage from 100 to 160, a launch at
                // 120 makes it a fallback recovery, while a first launch at 170 leaves it native.
                const auto first = std::lower_bound(launched_at.begin(), launched_at.end(), opened);
                const bool launched = first != launched_at.end() && *first <= time;
                ++(launched ? stats.fallback_recoveries : stats.native_recoveries);
            }
        }
    }
    // The time of an open outage is not part of downtime; a reader who wants it adds it from this
    // start.
    stats.down_since = down ? opened : 0.0;
    auto latest = connection.prepare("SELECT event_time FROM rdp_events WHERE event_id = 1026"
                                     " ORDER BY event_time DESC LIMIT 1");
    if (latest.step()) {
        stats.last_disconnect = latest.column_double(0);
    }
    return stats;
}

// Takes actions of every kind, last stored first. The limit goes to SQLite as it is: 0 gives no
// rows, a negative number means no limit.
std::vector<RecoveryRow> Database::recovery_history(int limit) const {
    std::lock_guard lock(mutex_);
    auto& connection = _open_connection();
    auto select = connection.prepare("SELECT time, incident_id, kind, pid, result, message"
                                     " FROM actions ORDER BY id DESC LIMIT ?");
    select.bind(1, limit);
    std::vector<RecoveryRow> rows;
    while (select.step()) {
        rows.push_back({select.column_double(0), select.column_optional_int64(1),
                        select.column_text(2), select.column_optional_int64(3),
                        select.column_optional_text(4), select.column_optional_text(5)});
    }
    return rows;
}

// Ordered by insertion rather than by time, so a transition stored late with an older time still
// comes first.
std::vector<TransitionRow> Database::recent_transitions(int limit) const {
    std::lock_guard lock(mutex_);
    auto& connection = _open_connection();
    auto select = connection.prepare(std::string(TRANSITION_COLUMNS) + " ORDER BY id DESC LIMIT ?");
    select.bind(1, limit);
    std::vector<TransitionRow> rows;
    while (select.step()) {
        rows.push_back(transition_row(select));
    }
    return rows;
}

// The half-open range lets adjoining periods share a bound: a change at exactly 200 belongs to
// [200, 300) and not to [100, 200).
std::vector<TransitionRow> Database::transitions_between(double start, double end) const {
    std::lock_guard lock(mutex_);
    auto& connection = _open_connection();
    auto select = connection.prepare(std::string(TRANSITION_COLUMNS) +
                                     " WHERE time >= ?1 AND time < ?2 ORDER BY time, id");
    select.bind(1, start).bind(2, end);
    std::vector<TransitionRow> rows;
    while (select.step()) {
        rows.push_back(transition_row(select));
    }
    return rows;
}

// The strict bound fits the inclusive start of transitions_between: called with the same start, it
// gives the change leading into the period without repeating one of its rows.
std::optional<TransitionRow> Database::last_transition_before(double time) const {
    std::lock_guard lock(mutex_);
    auto& connection = _open_connection();
    auto select = connection.prepare(std::string(TRANSITION_COLUMNS) +
                                     " WHERE time < ?1 ORDER BY time DESC, id DESC LIMIT 1");
    select.bind(1, time);
    if (!select.step()) {
        return std::nullopt;
    }
    return transition_row(select);
}

} // namespace halvex
