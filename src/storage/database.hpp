#pragma once

#include "core/engine.hpp"
#include "core/models.hpp"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

namespace sqlite {
class Connection;
}

// One row of the activity feed: kind is "STATE", "ACTION" or "EVENT".
struct ActivityRow {
    double time = 0.0;
    std::string kind;
    std::string detail;

    bool operator==(const ActivityRow&) const = default;
};

// The dashboard's figures since a moment.
struct DayStats {
    std::int64_t sessions = 0; // sessions established (event 1027)
    std::int64_t launches = 0; // launches other than blocked ones
    std::int64_t failures = 0; // transitions into RETRY_WAIT or RECOVERY_FAILED
    double downtime = 0.0;     // seconds of closed down periods
    double down_since = 0.0;   // start of a down period still open, else 0.0
    // Outages that ended in a confirmed session: by Windows alone, or after a launch of ours.
    std::int64_t native_recoveries = 0;
    std::int64_t fallback_recoveries = 0;
    // The latest disconnect (event 1026) of any day: what the window shows after a restart.
    std::optional<double> last_disconnect{};

    bool operator==(const DayStats&) const = default;
};

// One executed close or launch action, as stored.
struct RecoveryRow {
    double time = 0.0;
    std::optional<std::int64_t> incident_id;
    std::string kind;
    std::optional<std::int64_t> pid;
    std::optional<std::string> result;
    std::optional<std::string> message;

    bool operator==(const RecoveryRow&) const = default;
};

// One phase change, as stored.
struct TransitionRow {
    double time = 0.0;
    std::string old_phase;
    std::string new_phase;
    std::optional<std::string> health;
    std::optional<std::int64_t> incident_id;
    std::optional<std::int64_t> attempt;
    std::optional<std::string> reason;

    bool operator==(const TransitionRow&) const = default;
};

// The SQLite history of events, transitions and actions. One object is shared by the engine
// thread (writes) and the GUI thread (queries); a mutex serialises every operation on the one
// connection. Every failure reaches the caller as an exception, after its transaction was
// rolled back. While a compaction runs, writes are held in memory and stored, in order, as soon
// as it ends: a compaction costs no record and holds up no caller. A held write that fails then
// stays first in line, is logged, and is tried again before each later write, which is held
// behind it rather than dropped: each caller hears only of its own row's failure.
class Database : public Store {
public:
    using Clock = std::function<double()>;

    // Creates the folder and the file as needed and the schema where missing.
    explicit Database(const std::filesystem::path& file, Clock clock = {});
    ~Database() override;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Closing twice does nothing; every other operation on a closed database throws. Waits for a
    // running compaction and stores the writes held during it first (best-effort).
    void close();

    // Events already stored (same record id and time) are skipped; an empty list touches nothing.
    void add_events(std::string_view profile, const std::vector<RdpEvent>& events) override;
    void add_transition(std::string_view profile, const Transition& transition,
                        std::string_view health, std::optional<std::int64_t> incident_id,
                        std::optional<std::int64_t> attempt) override;
    // The row's time is the moment of writing.
    void add_action(std::string_view profile, std::string_view kind,
                    std::optional<std::int64_t> pid, std::optional<std::int64_t> incident_id,
                    std::string_view result, std::string_view message) override;

    // Empties the three history tables in one transaction; once it returns the rows are gone
    // (during a compaction: once that ends, like every write). Does not compact: see compact.
    void clear_history();
    // Compacts the file (VACUUM, then a checkpoint that folds the log back into it) on a
    // connection of its own: call it off the GUI thread. Queries meanwhile read the file as it
    // was; writes are held and stored, in order, when it ends. Best-effort for the caller: a
    // failure (a nearly full disk, say) throws and leaves the history as it was. A call while
    // another compaction runs does nothing.
    void compact();
    // Runs at the start of every compaction (tests: a full or slow disk); empty by default.
    void set_compaction_hook(std::function<void()> hook);
    // Removes rows older than the given number of days before now.
    void purge_older_than(int days);

    // Newest first; a filter searches only the newest 5 x limit rows of the period.
    std::vector<ActivityRow> query_activity(std::string_view filter = {}, double since = 0.0,
                                            int limit = 1000) const;
    DayStats day_stats(double since) const;
    std::vector<RecoveryRow> recovery_history(int limit = 500) const;
    std::vector<TransitionRow> recent_transitions(int limit = 50) const;

    // The phase changes with a time in [start, end), oldest first (equal times in insertion
    // order), read through the time index.
    std::vector<TransitionRow> transitions_between(double start, double end) const;
    // The newest phase change before `time` (the latest inserted among equal times).
    std::optional<TransitionRow> last_transition_before(double time) const;

private:
    using Write = std::function<void(sqlite::Connection&)>;

    sqlite::Connection& _open_connection() const;
    // Runs one write transaction now, after any held ones, or holds it while a compaction runs
    // or behind a held one that still fails. Only the caller's own row's failure reaches it.
    void _write(Write write);
    // Stores the held writes in order; one that fails stays first in line (logged once) and the
    // answer is false.
    bool _store_held(sqlite::Connection& connection);

    mutable std::mutex mutex_;
    std::filesystem::path file_;
    std::unique_ptr<sqlite::Connection> connection_;
    Clock clock_;
    std::function<void()> compaction_hook_;
    bool compacting_ = false;
    std::condition_variable compaction_ended_;
    std::vector<Write> held_;
    bool held_failure_logged_ = false;
};

} // namespace halvex
