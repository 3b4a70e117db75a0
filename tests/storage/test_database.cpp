/*
 * Writes remote desktop events, phase transitions and actions through Database, then checks them
 * through its own queries or through raw SQL on a second connection. The fixture's settable clock
 * stamps actions and gives the purge its reference time, while events and transitions bring their
 * own times. Tests of compaction hold the file's write lock from another connection, so that
 * writes queue up in memory and must reach the file later in their original order. The remaining
 * tests cover opening, closing and first creation, also by several processes at once.
 */
#include "at_once.hpp"
#include "platform/path_text.hpp"
#include "sqlite/connection.hpp"
#include "storage/database.hpp"
#include "storage/event_json.hpp"
#include "temp_dir.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace halvex {
namespace {

// The fixed pid 4242 appears in the text the activity feed test expects.
RdpEvent event(std::int64_t record_id, double time, int event_id = 1026, EventData data = {}) {
    RdpEvent e;
    e.record_id = record_id;
    e.event_id = event_id;
    e.time = time;
    e.pid = 4242;
    e.data = std::move(data);
    return e;
}

Transition transition(double time, Phase from, Phase to, std::string reason = "why") {
    return Transition{time, from, to, std::move(reason)};
}

class DatabaseTest : public ::testing::Test {
protected:
    // Nothing in the fixture creates the "data" folder, so opening db_ has to.
    std::filesystem::path file() const { return dir_.path() / "data" / "history.db"; }
    // A second connection on the same file, as another process would open it.
    sqlite::Connection raw_connection(int busy_timeout_ms = 5000) const {
        return sqlite::Connection(platform::path_to_utf8(file()), busy_timeout_ms);
    }

    // A second connection on the same file, for looking at what was stored.
    std::int64_t scalar(const std::string& sql) {
        // A fresh connection sees only what was committed. The fallback -1 cannot be mistaken for
        // a COUNT, which is never negative.
        auto raw = raw_connection();
        auto statement = raw.prepare(sql);
        return statement.step() ? statement.column_int64(0) : -1;
    }

    // Member order matters: db_ is built from dir_ and its clock reads now_, so both must come
    // first. Destruction runs in reverse, so the database goes before its folder. The clock lambda
    // reads now_ at each call, so a test moves time simply by assigning to it.
    test::TempDir dir_;
    double now_ = 1'000'000.0;
    Database db_{file(), [this] { return now_; }};
};

TEST_F(DatabaseTest, CreatesSchemaInWalModeAndReopensWithoutChange) {
    db_.add_events("home", {event(1, 10.0)});
    db_.close();
    Database again(file());
    EXPECT_EQ(again.query_activity().size(), 1u);
    // WAL mode is recorded in the database file, so an unrelated connection can check it.
    auto raw = raw_connection();
    auto mode = raw.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.column_text(0), "wal");
    // Four tables and two indexes make the six names.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('meta', 'rdp_events',"
                     " 'transitions', 'actions', 'ix_transitions_time', 'ix_events_time')"),
              6);
}

TEST_F(DatabaseTest, SameEventsOfferedTwiceAreStoredOnce) {
    const std::vector<RdpEvent> events{event(1, 10.0), event(2, 11.0), event(3, 12.0)};
    db_.add_events("home", events);
    db_.add_events("other profile", events); // the profile is not part of the identity
    // The channel was cleared and numbering restarted: same record id, new time.
    db_.add_events("home", {event(1, 50.0)});
    // Record id and time together identify an event. The first call stores three rows, the second
    // none, and record 1 at time 50 is new, which gives 4. All keep the profile "home" because the
    // first row stored wins.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM rdp_events"), 4);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM rdp_events WHERE profile = 'home'"), 4);
}

TEST_F(DatabaseTest, EmptyEventListNeverWaitsForTheWriteLock) {
    // Another connection holds the write lock: any transaction would wait out the busy limit
    // and fail, so an empty list must not start one.
    auto other = raw_connection(0);
    sqlite::Transaction held(other);
    EXPECT_NO_THROW(db_.add_events("home", {}));
}

TEST_F(DatabaseTest, FailingInsertRollsBackTheWholeBatch) {
    {
        auto raw = raw_connection();
        // The trigger is part of the schema in the file, so it also fires for inserts made by db_.
        raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON rdp_events WHEN NEW.record_id = 3"
                 " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    EXPECT_THROW(db_.add_events("home", {event(1, 1.0), event(2, 2.0), event(3, 3.0)}),
                 sqlite::Error);
    // RAISE(ABORT) undoes only the failing statement. Rows 1 and 2 were already inserted, so they
    // can vanish only through a rollback of the transaction around the batch.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM rdp_events"), 0);
    db_.add_events("home", {event(1, 1.0)}); // the connection is usable again
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM rdp_events"), 1);
}

TEST(EventDataJson, HasTheStoredForm) {
    const struct {
        EventData data;
        std::string json;
    } cases[] = {
        {{}, "{}"},
        {{{"Value", "2308"}}, R"({"Value": "2308"})"},
        {{{"Value", "b"}, {"Name", "a"}}, R"({"Value": "b", "Name": "a"})"},
        {{{"Value", "Vi\xe1\xbb\x87t \xc3\x84"}}, R"({"Value": "Vi\u1ec7t \u00c4"})"},
        {{{"Value", "\xf0\x9f\x98\x80"}}, R"({"Value": "\ud83d\ude00"})"},
        {{{"q\"", "a\\b\n\t\x01\x7f"}}, R"({"q\"": "a\\b\n\t\u0001\u007f"})"},
    };
    // Pairs keep the order they were given in, and characters outside ASCII become UTF-16 escapes.
    // The four bytes f0 9f 98 80 are U+1F600, beyond 16 bits, hence the surrogate pair: 0x1F600 -
    // 0x10000 = 0xF600, whose upper ten bits 0x3D give d83d and lower ten bits 0x200 give de00.
    // The control characters without a short form and 0x7f are escaped by number.
    for (const auto& c : cases) {
        EXPECT_EQ(event_data_json(c.data), c.json);
    }
}

TEST_F(DatabaseTest, ActivityFeedMergesTheThreeTablesNewestFirst) {
    RdpEvent e = event(7, 30.0, 1026, {{"Value", "2308"}});
    e.activity_id = "abc";
    db_.add_events("home", {e});
    db_.add_transition("home", transition(20.0, Phase::MONITORING, Phase::NATIVE_RECONNECT_WAIT),
                       "DISCONNECTED", 3, 0);
    now_ = 40.0;
    db_.add_action("home", "LAUNCH_CLIENT", std::nullopt, 3, "blocked", "another client is open");
    now_ = 10.0;
    db_.add_action("home", "CLOSE_CLIENT", 99, 3, "ok", "closed");

    // The action at 40 was written before the one at 10, so the order must come from the times,
    // not from the order of writing. An absent pid is shown as "-".
    EXPECT_EQ(db_.query_activity(),
              (std::vector<ActivityRow>{
                  {40.0, "ACTION", "LAUNCH_CLIENT pid=- blocked | another client is open"},
                  {30.0, "EVENT", R"(id=1026 pid=4242 rec=7 {"Value": "2308"})"},
                  {20.0, "STATE", "MONITORING -> NATIVE_RECONNECT_WAIT | DISCONNECTED | why"},
                  {10.0, "ACTION", "CLOSE_CLIENT pid=99 ok | closed"},
              }));
    const auto newest = db_.query_activity("", 0.0, 2);
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[1].time, 30.0);
    // The lower time bound is inclusive: the row at exactly 20.0 stays and the one at 10.0 goes.
    const auto since = db_.query_activity("", 20.0);
    ASSERT_EQ(since.size(), 3u);
    EXPECT_EQ(since.back().time, 20.0);
}

TEST_F(DatabaseTest, FilterSearchesOnlyTheNewestFiveTimesLimitRows) {
    // Two old launches, then ten newer rows of which one is a launch.
    now_ = 1.0;
    db_.add_action("home", "LAUNCH_CLIENT", 1, 1, "launched", "old");
    now_ = 2.0;
    db_.add_action("home", "LAUNCH_CLIENT", 2, 1, "launched", "old");
    for (int i = 0; i < 9; ++i) {
        db_.add_transition("home", transition(10.0 + i, Phase::MONITORING, Phase::MONITORING),
                           "CONNECTED", std::nullopt, std::nullopt);
    }
    now_ = 5.0;
    db_.add_action("home", "CLOSE_CLIENT", 3, 1, "ok", "Đã đóng before Launch");

    // With limit 2 the search covers the newest 2 * 5 = 10 of 12 rows: nine transitions at 10 to
    // 18 and the close at 5. That close matches only through "Launch" in its detail, whatever the
    // case.
    const auto rows = db_.query_activity("LAUNCH", 0.0, 2);
    ASSERT_EQ(rows.size(), 1u); // the old launches lie outside the newest 10 rows
    EXPECT_EQ(rows[0].time, 5.0);
    // Limit 10 widens the window to 50 rows, so all 12 are searched and both old launches match as
    // well.
    EXPECT_EQ(db_.query_activity("launch", 0.0, 10).size(), 3u);
    // Case must be folded for Vietnamese letters too, which an ASCII-only comparison would miss.
    EXPECT_EQ(db_.query_activity("đÃ ĐÓNG", 0.0, 10).size(), 1u);
    // "action" occurs only in the row's source and "close" in its text, so the filter has to look
    // at both together.
    EXPECT_EQ(db_.query_activity("action close", 0.0, 10).size(), 1u);
}

TEST_F(DatabaseTest, NullColumnsComeBackAbsentAndEmpty) {
    {
        // Raw SQL leaves the optional columns out, which makes them NULL.
        auto raw = raw_connection();
        raw.exec("INSERT INTO transitions(profile, time, old_phase, new_phase)"
                 " VALUES('home', 5.0, 'MONITORING', 'CHECKING');"
                 "INSERT INTO actions(profile, time, kind) VALUES('home', 6.0, 'CLOSE_CLIENT');"
                 "INSERT INTO rdp_events(profile, record_id, event_time, event_id)"
                 " VALUES('home', 9, 7.0, 1027)");
    }
    EXPECT_EQ(db_.recent_transitions(),
              (std::vector<TransitionRow>{{5.0, "MONITORING", "CHECKING", std::nullopt,
                                           std::nullopt, std::nullopt, std::nullopt}}));
    EXPECT_EQ(db_.recovery_history(),
              (std::vector<RecoveryRow>{
                  {6.0, std::nullopt, "CLOSE_CLIENT", std::nullopt, std::nullopt, std::nullopt}}));
    // In the feed a NULL pid becomes "-" and other NULL values become empty text, while the
    // separators stay. That is why two spaces follow "pid=-" in the action row.
    EXPECT_EQ(db_.query_activity(), (std::vector<ActivityRow>{
                                        {7.0, "EVENT", "id=1027 pid=- rec=9 "},
                                        {6.0, "ACTION", "CLOSE_CLIENT pid=-  | "},
                                        {5.0, "STATE", "MONITORING -> CHECKING |  | "},
                                    }));
}

TEST_F(DatabaseTest, WritesKeepEveryValue) {
    db_.add_transition("home", transition(12.5, Phase::VERIFYING, Phase::RETRY_WAIT, "failed"),
                       "RECOVERING", 4, 2);
    now_ = 99.0;
    Store& store = db_; // the engine writes through its store interface
    store.add_action("home", "LAUNCH_CLIENT", 77, 4, "launched", "mstsc started");
    // The transition keeps its own time 12.5 although the clock stands at 99.
    EXPECT_EQ(db_.recent_transitions(),
              (std::vector<TransitionRow>{
                  {12.5, "VERIFYING", "RETRY_WAIT", "RECOVERING", 4, 2, "failed"}}));
    // The action's time is the moment of writing, not a tick's time.
    EXPECT_EQ(db_.recovery_history(), (std::vector<RecoveryRow>{{99.0, 4, "LAUNCH_CLIENT", 77,
                                                                 "launched", "mstsc started"}}));
}

TEST_F(DatabaseTest, RecoveryHistoryAndTransitionsFollowInsertionOrder) {
    for (double time : {30.0, 10.0, 20.0}) {
        now_ = time;
        db_.add_action("home", "CLOSE_CLIENT", 1, 1, "ok", "");
        db_.add_transition("home", transition(time, Phase::MONITORING, Phase::CHECKING), "X", 1, 0);
    }
    // Insertion times are 30, 10, 20, so the last two rows inserted are 20 and 10, newest
    // insertion first. Sorting by time would give 30 and 20 instead.
    const auto actions = db_.recovery_history(2);
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].time, 20.0);
    EXPECT_EQ(actions[1].time, 10.0);
    const auto transitions = db_.recent_transitions(5);
    ASSERT_EQ(transitions.size(), 3u);
    EXPECT_EQ(transitions[0].time, 20.0);
    // The first row inserted comes last, although it has the latest time.
    EXPECT_EQ(transitions[2].time, 30.0);
}

TEST_F(DatabaseTest, DayStatsOfTheWorkedExample) {
    const std::pair<double, Phase> walk[] = {{100.0, Phase::NATIVE_RECONNECT_WAIT},
                                             {160.0, Phase::CHECKING},
                                             {161.0, Phase::VERIFYING},
                                             {200.0, Phase::MONITORING},
                                             {300.0, Phase::RETRY_WAIT}};
    Phase previous = Phase::MONITORING;
    // Each step's old phase is the previous step's new one, so the rows form an unbroken chain
    // starting from MONITORING.
    for (const auto& [time, phase] : walk) {
        db_.add_transition("home", transition(time, previous, phase), "X", std::nullopt,
                           std::nullopt);
        previous = phase;
    }
    const DayStats all = db_.day_stats(0.0);
    // The outage from 100 to 200 is closed and counts 100. The one opened by RETRY_WAIT at 300 has
    // no end yet, so it is reported as down_since and adds nothing to the downtime.
    EXPECT_EQ(all.downtime, 100.0);
    EXPECT_EQ(all.down_since, 300.0);
    EXPECT_EQ(all.failures, 1);
    const DayStats later = db_.day_stats(150.0);
    // From 150 on, the first row is CHECKING at 160, so the outage counts 200 - 160 = 40. The ten
    // units between the period's start and that row are not added.
    EXPECT_EQ(later.downtime, 40.0);
    EXPECT_EQ(later.down_since, 300.0);
    // Only the unfinished outage lies after 250, so the closed downtime is zero.
    EXPECT_EQ(db_.day_stats(250.0).downtime, 0.0);
    // No row lies at or after 301, and the result equals a default DayStats.
    EXPECT_EQ(db_.day_stats(301.0), DayStats{});
}

TEST_F(DatabaseTest, DayStatsCountsSessionsAndLaunches) {
    db_.add_events("a", {event(1, 100.0, 1027), event(2, 101.0, 1026), event(3, 50.0, 1027)});
    db_.add_events("b", {event(4, 102.0, 1027)});
    now_ = 100.0;
    // One launch per result; one of the four results does not count as a launch.
    for (const char* result : {"blocked", "dry-run", "failed", "launched"}) {
        db_.add_action("home", "LAUNCH_CLIENT", std::nullopt, 1, result, "");
    }
    db_.add_action("home", "CLOSE_CLIENT", 5, 1, "ok", "");
    now_ = 10.0;
    db_.add_action("home", "LAUNCH_CLIENT", std::nullopt, 1, "launched", "before since");
    const DayStats stats = db_.day_stats(60.0);
    // Sessions are the 1027 events from time 60 on, across profiles: those at 100 and 102. The one
    // at 50 is too early, and the event at 101 has another id.
    EXPECT_EQ(stats.sessions, 2);
    EXPECT_EQ(stats.launches, 3);
    // Failures come from transitions: the action with the result "failed" adds none here.
    EXPECT_EQ(stats.failures, 0);
}

// What the window's details show after a restart, read from the history like the day's figures.
TEST_F(DatabaseTest, DayStatsCountRecoveriesAndKnowTheLatestDisconnect) {
    EXPECT_EQ(db_.day_stats(0.0).last_disconnect, std::nullopt);
    const std::string confirmed = "session confirmed (event 1027)";
    // Windows alone, then one of Halvex's launches, then a user's close that ends no outage.
    const std::tuple<double, Phase, Phase, std::string> walk[] = {
        {100.0, Phase::MONITORING, Phase::NATIVE_RECONNECT_WAIT, "disconnect"},
        {120.0, Phase::NATIVE_RECONNECT_WAIT, Phase::MONITORING, confirmed},
        {200.0, Phase::MONITORING, Phase::NATIVE_RECONNECT_WAIT, "disconnect"},
        {260.0, Phase::NATIVE_RECONNECT_WAIT, Phase::CHECKING, "gave up"},
        {262.0, Phase::CHECKING, Phase::VERIFYING, "launching"},
        {280.0, Phase::VERIFYING, Phase::MONITORING, confirmed},
        {300.0, Phase::MONITORING, Phase::STOPPED, "stopped by user"},
    };
    for (const auto& [time, from, to, reason] : walk) {
        db_.add_transition("home", transition(time, from, to, reason), "X", std::nullopt,
                           std::nullopt);
    }
    now_ = 262.0;
    db_.add_action("home", "LAUNCH_CLIENT", std::nullopt, 2, "launched", "");
    db_.add_events("home", {event(1, 100.0, 1026), event(2, 199.5, 1026), event(3, 281.0, 1027)});

    const DayStats all = db_.day_stats(0.0);
    // The outage from 100 to 120 returns straight from NATIVE_RECONNECT_WAIT to MONITORING, so it
    // is a native recovery. The one from 200 to 280 passes through CHECKING and VERIFYING and
    // counts as a fallback. STOPPED at 300 is neither.
    EXPECT_EQ(all.native_recoveries, 1);
    EXPECT_EQ(all.fallback_recoveries, 1);
    // The time is that of the latest 1026 event, 199.5, not that of the transition at 200 which
    // follows it.
    EXPECT_EQ(all.last_disconnect, 199.5);
    const DayStats later = db_.day_stats(150.0);
    // The native recovery ended at 120, before the period's start at 150; the fallback ended at
    // 280 and stays.
    EXPECT_EQ(later.native_recoveries, 0);
    EXPECT_EQ(later.fallback_recoveries, 1);
    EXPECT_EQ(later.last_disconnect, 199.5) << "of any day";
}

TEST_F(DatabaseTest, PurgeRemovesOnlyRowsOlderThanTheCutoff) {
    const double day = 86400.0;
    for (double age : {31.0, 29.0}) {
        const double time = now_ - age * day;
        db_.add_events("home", {event(static_cast<std::int64_t>(age), time)});
        db_.add_transition("home", transition(time, Phase::MONITORING, Phase::CHECKING), "X",
                           std::nullopt, std::nullopt);
        const double written = now_;
        // Actions take their time from the clock, so it is set back for this one write. It must be
        // restored afterwards, since the next age and the purge's cutoff are both measured from
        // now_.
        now_ = time;
        db_.add_action("home", "CLOSE_CLIENT", 1, 1, "ok", "");
        now_ = written;
    }
    db_.purge_older_than(30);
    // The event's record id is its age in days, so this query proves that the 29-day-old row is
    // the one that stayed; the total count below shows that the 31-day-old one is gone.
    for (const char* sql : {"SELECT COUNT(*) FROM rdp_events WHERE record_id = 29",
                            "SELECT COUNT(*) FROM transitions", "SELECT COUNT(*) FROM actions"}) {
        EXPECT_EQ(scalar(sql), 1) << sql;
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM rdp_events"), 1);
}

TEST_F(DatabaseTest, ClearEmptiesHistoryKeepsMetaAndShrinksTheFile) {
    {
        auto raw = raw_connection();
        raw.exec("INSERT INTO meta(key, value) VALUES('schema', '1')");
    }
    std::vector<RdpEvent> events;
    // 3000 rows with at least 200 bytes of text each make over 600,000 bytes, enough for the
    // shrinking to show clearly.
    for (int i = 0; i < 3000; ++i) {
        events.push_back(event(i, i, 1026, {{"Value", std::string(200, 'x')}}));
    }
    db_.add_events("home", events);
    db_.add_transition("home", transition(1.0, Phase::MONITORING, Phase::CHECKING), "X", 1, 1);
    db_.add_action("home", "CLOSE_CLIENT", 1, 1, "ok", "");
    // In WAL mode recent pages may still be in the "-wal" file, so both sizes are added. That file
    // may be absent; the error code keeps this from throwing, and it then counts as 0.
    const auto size_of = [&] {
        std::error_code ignored;
        const auto wal = std::filesystem::file_size(file().string() + "-wal", ignored);
        return std::filesystem::file_size(file()) + (ignored ? 0 : wal);
    };
    const auto before = size_of();

    // The rows go with the delete alone, even when the compaction after it fails.
    db_.set_compaction_hook([] { throw std::runtime_error("database or disk is full"); });
    db_.clear_history();
    EXPECT_TRUE(db_.query_activity().empty());
    EXPECT_TRUE(db_.recovery_history().empty());
    // The hook's exception reaches the caller of compact(), and the database can still be queried
    // afterwards.
    EXPECT_THROW(db_.compact(), std::runtime_error);
    EXPECT_TRUE(db_.query_activity().empty());

    db_.set_compaction_hook({});
    db_.compact();
    EXPECT_LT(size_of(), before / 4);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM meta"), 1);
    db_.add_events("home", {event(1, 1.0)}); // the schema is still there
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM rdp_events"), 1);
}

// A compaction that holds the file's write lock for long, as VACUUM does on a large history or a
// slow disk, until the test lets it go.
class HeldCompaction {
public:
    // Starts compact() on its own thread and returns only once the hook has the write lock on a
    // second connection, so whatever the test does next surely happens during the compaction. The
    // hook then blocks until release(). holding_ can be set only once, so one object serves one
    // compaction.
    HeldCompaction(Database& db, std::function<sqlite::Connection()> connect) {
        db.set_compaction_hook([this, connect] {
            auto other = connect();
            // Both objects are local to the hook: when it returns, the transaction ends first and
            // frees the lock, then the connection closes.
            sqlite::Transaction write_lock(other);
            holding_.set_value();
            released_.wait();
        });
        thread_ = std::thread([&db] { db.compact(); });
        holding_.get_future().wait();
    }
    ~HeldCompaction() { release(); }
    // The hook holds a pointer to this object, so it must stay at its address.
    HeldCompaction(const HeldCompaction&) = delete;
    HeldCompaction& operator=(const HeldCompaction&) = delete;

    void release() {
        // After an explicit release the thread is no longer joinable, so the destructor's second
        // call does nothing; setting the promise twice would throw. The join means that compact()
        // has ended when this returns.
        if (thread_.joinable()) {
            release_.set_value();
            thread_.join();
        }
    }

private:
    std::promise<void> holding_;
    std::promise<void> release_;
    // Initialized from release_, which therefore has to be declared before it.
    std::shared_future<void> released_ = release_.get_future().share();
    std::thread thread_;
};

TEST_F(DatabaseTest, ACompactionCostsNoRecordAndHoldsUpNoCaller) {
    db_.add_transition("home", transition(1.0, Phase::STOPPED, Phase::MONITORING), "HEALTHY",
                       std::nullopt, std::nullopt);
    // The hook opens its connection through this callback, which goes to the same file as db_.
    HeldCompaction compaction(db_, [this] { return raw_connection(); });

    // A tick of the engine and the window's queries meanwhile: none of them waits for the lock.
    const auto start = std::chrono::steady_clock::now();
    now_ = 2'000'000.0;
    EXPECT_NO_THROW(db_.add_events("home", {event(7, 7.0, 1027)}));
    EXPECT_NO_THROW(db_.add_transition("home", transition(8.0, Phase::MONITORING, Phase::CHECKING),
                                       "RECOVERING", 1, 0));
    EXPECT_NO_THROW(db_.add_action("home", "CLOSE_CLIENT", 42, 1, "ok", "closed"));
    EXPECT_NO_THROW(db_.add_action("home", "LAUNCH_CLIENT", 43, 1, "launched", "started"));
    EXPECT_EQ(db_.recent_transitions().size(), 1u); // the history as it was
    EXPECT_NO_THROW(db_.day_stats(0.0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // The clock moves before the release, so a held action stamped only when it is stored would
    // show 3,000,000 and fail the check on actions[2] below.
    now_ = 3'000'000.0;
    compaction.release();

    // Once it ends every row is stored, in order, each action with the time of its call.
    EXPECT_EQ(db_.recent_transitions().size(), 2u);
    EXPECT_EQ(db_.day_stats(0.0).sessions, 1);
    db_.add_action("home", "LAUNCH_CLIENT", 44, 2, "launched", "later");
    const auto actions = db_.recovery_history();
    ASSERT_EQ(actions.size(), 3u);
    // Newest first: the action written after the release stands before the two held ones, which
    // keep the order of their calls.
    EXPECT_EQ(actions[0].pid, 44);
    EXPECT_EQ(actions[1].pid, 43);
    EXPECT_EQ(actions[2].pid, 42);
    EXPECT_EQ(actions[2].time, 2'000'000.0);
    EXPECT_EQ(actions[0].time, 3'000'000.0);
}

TEST_F(DatabaseTest, ClosingDuringACompactionKeepsWhatItHeld) {
    // Declared outside the block so that it can be joined after the compaction is released.
    std::thread closer;
    {
        HeldCompaction compaction(db_, [this] { return raw_connection(); });
        EXPECT_NO_THROW(db_.add_action("home", "CLOSE_CLIENT", 42, 1, "ok", ""));
        // close() runs on its own thread so that this one can leave the block, whose end releases
        // the compaction. Were it called here and waited for the compaction, the release would
        // never come.
        closer = std::thread([this] { db_.close(); });
    }
    closer.join();
    EXPECT_THROW(db_.recovery_history(), std::runtime_error);
    // A newly opened Database finds the action, so the held row reached the file although close()
    // was called while it was still waiting.
    EXPECT_EQ(Database(file()).recovery_history().size(), 1u);
}

// A row held during a compaction that then cannot be stored (a full disk, here a trigger that
// refuses it) stays first in line; later rows are held behind it rather than dropped, and a
// caller hears only of its own row's failure.
TEST_F(DatabaseTest, AHeldWriteThatFailsStaysFirstAndLaterOnesQueueBehindIt) {
    // Refuses pid 42 alone, so any other row that stays out of the file is waiting behind it, not
    // refused itself.
    raw_connection().exec("CREATE TRIGGER refuse BEFORE INSERT ON actions WHEN NEW.pid = 42"
                          " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    {
        // The end of this block ends the compaction, and storing the held row then fails on the
        // trigger.
        HeldCompaction compaction(db_, [this] { return raw_connection(); });
        db_.add_action("home", "CLOSE_CLIENT", 42, 1, "ok", "held");
    }
    // This call does not throw, because the row that fails is 42 and not its own.
    EXPECT_NO_THROW(db_.add_action("home", "LAUNCH_CLIENT", 43, 1, "launched", "queued"));
    EXPECT_NO_THROW(db_.add_transition("home", transition(5.0, Phase::VERIFYING, Phase::MONITORING),
                                       "CONNECTED", 1, 1));
    EXPECT_TRUE(db_.recovery_history().empty());
    // The transition goes to a table without a trigger and still waits: the queue is one for all
    // tables, which keeps the order between them.
    EXPECT_TRUE(db_.recent_transitions().empty());

    raw_connection().exec("DROP TRIGGER refuse");
    // The next write first stores the waiting rows 42, 43 and the transition, then its own.
    db_.add_action("home", "LAUNCH_CLIENT", 44, 2, "launched", "later");
    const auto actions = db_.recovery_history();
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[2].pid, 42); // oldest: in the order they were written
    EXPECT_EQ(actions[1].pid, 43);
    EXPECT_EQ(actions[0].pid, 44);
    EXPECT_EQ(db_.recent_transitions().size(), 1u);

    // A row that fails with nothing held before it: its caller hears of it, nothing is held.
    raw_connection().exec("CREATE TRIGGER refuse BEFORE INSERT ON actions WHEN NEW.pid = 45"
                          " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_THROW(db_.add_action("home", "CLOSE_CLIENT", 45, 3, "ok", ""), sqlite::Error);
    db_.add_action("home", "CLOSE_CLIENT", 46, 3, "ok", "");
    // 42, 43, 44 and 46. Had the refused row 45 been held, 46 would have queued behind it and the
    // count would still be 3.
    EXPECT_EQ(db_.recovery_history().size(), 4u);
}

TEST_F(DatabaseTest, ClosedDatabaseRefusesEverythingButClose) {
    db_.close();
    EXPECT_NO_THROW(db_.close());
    const std::function<void()> operations[] = {
        [&] { db_.add_events("home", {event(1, 1.0)}); },
        [&] { db_.add_events("home", {}); },
        [&] {
            db_.add_transition("home", transition(1.0, Phase::STOPPED, Phase::MONITORING), "X",
                               std::nullopt, std::nullopt);
        },
        [&] { db_.add_action("home", "CLOSE_CLIENT", 1, 1, "ok", ""); },
        [&] { db_.clear_history(); },
        [&] { db_.compact(); },
        [&] { db_.purge_older_than(30); },
        [&] { db_.query_activity(); },
        [&] { db_.day_stats(0.0); },
        [&] { db_.recovery_history(); },
        [&] { db_.recent_transitions(); },
    };
    for (const auto& operation : operations) {
        EXPECT_THROW(operation(), std::runtime_error);
    }
    Database reopened(file());
    // None of the refused writes left a row behind.
    EXPECT_TRUE(reopened.query_activity().empty());
}

// The data folder lies under the user's name, which may hold Vietnamese letters.
TEST(DatabaseOpen, FileLandsInAFolderWithANonAsciiName) {
    test::TempDir dir;
    // The u8 literal gives the path as UTF-8, independent of the narrow encoding in use.
    const auto file = dir.path() / std::filesystem::path(u8"Nguyễn Văn A") / "history.db";
    Database db(file);
    db.add_events("home", {event(1, 1.0)});
    db.close();
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_EQ(Database(file).query_activity().size(), 1u);
}

TEST(DatabaseOpen, FailsWhenTheFolderCannotBeCreated) {
    test::TempDir dir;
    { std::ofstream blocker(dir.path() / "file"); }
    // "file" is a regular file here, so no folder can be made under that name. The kind of
    // exception is left open.
    EXPECT_ANY_THROW(Database(dir.path() / "file" / "history.db"));
}

// The downtime band reads a period through these two: a half-open time range oldest first, and
// the change that decides the phase at the period's start.
// The desktop, the command line and a second start may all create the history at one moment:
// none of them may fail on a lock while another sets the file up.
TEST(DatabaseOpen, AFreshFileOpenedBySeveralProcessesAtOnce) {
    constexpr int PROCESSES = 6;
    // Only the first opening sets the file up, so each round takes a new folder to repeat the
    // race.
    for (int round = 0; round < 30; ++round) {
        test::TempDir dir;
        const auto file = dir.path() / "history.db";
        const auto codes = test::run_at_once(PROCESSES, [&] {
            Database db(file);
            // All processes write the same time, and events with equal id and time are stored
            // once; the process id keeps the rows distinct, so the count below must be 6.
            db.add_events("home", {event(::getpid(), 1.0)});
        });
        ASSERT_EQ(codes, std::vector<int>(PROCESSES, 0)) << "round " << round;
        EXPECT_EQ(Database(file).query_activity().size(), std::size_t{PROCESSES});
    }
}

TEST_F(DatabaseTest, TransitionsOfASpanAndTheLastOneBefore) {
    // Written out of time order; two share a time.
    const std::vector<std::pair<double, std::string>> written{
        {300.0, "d"}, {100.0, "a"}, {200.0, "b"}, {200.0, "c"}, {50.5, "first"}};
    for (const auto& [time, reason] : written) {
        db_.add_transition("home", transition(time, Phase::MONITORING, Phase::CHECKING, reason),
                           "RECOVERING", 7, std::nullopt);
    }
    const auto reasons = [](const std::vector<TransitionRow>& rows) {
        std::vector<std::string> found;
        for (const auto& row : rows) {
            found.push_back(row.reason.value_or("?"));
        }
        return found;
    };
    using Reasons = std::vector<std::string>;
    // The start is included and the end is not, so "a" at 100 is in and "d" at 300 is out. "b" and
    // "c" share the time 200 and keep the order they were written in.
    EXPECT_EQ(reasons(db_.transitions_between(100.0, 300.0)), (Reasons{"a", "b", "c"}));
    EXPECT_EQ(reasons(db_.transitions_between(-1e300, 1e300)),
              (Reasons{"first", "a", "b", "c", "d"}));
    EXPECT_TRUE(db_.transitions_between(300.0, 300.0).empty());
    // A reversed range gives no rows and is not an error.
    EXPECT_TRUE(db_.transitions_between(400.0, 100.0).empty());

    const auto row = db_.transitions_between(50.0, 51.0);
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0], (TransitionRow{50.5, "MONITORING", "CHECKING", "RECOVERING", 7, std::nullopt,
                                     "first"}));

    const struct {
        double time;
        std::optional<std::string> reason;
    } before[] = {{50.5, std::nullopt}, {100.0, "first"}, {200.0, "a"}, {200.5, "c"}, {1e9, "d"}};
    for (const auto& c : before) {
        const auto found = db_.last_transition_before(c.time);
        EXPECT_EQ(found ? found->reason : std::nullopt, c.reason) << c.time;
    }

    db_.close();
    EXPECT_THROW(db_.transitions_between(0.0, 1.0), std::runtime_error);
    EXPECT_THROW(db_.last_transition_before(1.0), std::runtime_error);
}

} // namespace
} // namespace halvex
