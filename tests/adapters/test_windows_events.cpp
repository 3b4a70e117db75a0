#include "adapter_test_support.hpp"
#include "adapters/windows_events.hpp"
#include "core/rdp_events.hpp"
#include "platform/result.hpp"
#include "platform/standin/hooks.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

namespace halvex {
namespace {

namespace standin = platform::standin;
using test::LogCapture;
using test::StandinRootDir;

const std::string CLIENT_CHANNEL(CHANNEL);
// Not among the ids in the source's filter, so such a record is not delivered, yet it takes a
// record id and the cursor has to move past it.
constexpr int UNRELATED_ID = 1029;

std::uint64_t write(int event_id, std::vector<std::pair<std::string, std::string>> data = {}) {
    return standin::write_event({.channel = CLIENT_CHANNEL,
                                 .event_id = event_id,
                                 .time = 1740816942.0,
                                 .pid = 4120,
                                 .activity_id = std::nullopt,
                                 .data = std::move(data)});
}

std::vector<std::int64_t> ids(const std::vector<RdpEvent>& events) {
    std::vector<std::int64_t> out;
    for (const auto& e : events) {
        out.push_back(e.record_id);
    }
    return out;
}

class EventSourceTest : public ::testing::Test {
protected:
    StandinRootDir root;
    LogCapture log{"halvex.adapters.windows_events"};
    WindowsRdpEventSource source;
};

TEST_F(EventSourceTest, FilterNamesEveryIdInOrder) {
    // The filter follows the source's own id order, not numeric order: 226 stands between 1105 and
    // 1028.
    EXPECT_EQ(source.id_filter(),
              "EventID=1024 or EventID=1025 or EventID=1026 or EventID=1027 or EventID=1102 or "
              "EventID=1103 or EventID=1105 or EventID=226 or EventID=1028");
    EXPECT_EQ(WindowsRdpEventSource("X", {7}).id_filter(), "EventID=7");
    EXPECT_EQ(source.channel(), CLIENT_CHANNEL);
    EXPECT_EQ(source.cursor(), 0);
}

TEST_F(EventSourceTest, EmptyChannel) {
    EXPECT_EQ(source.newest_record_id(), 0);
    EXPECT_TRUE(source.read_new().empty());
    EXPECT_TRUE(source.read_all().empty());
    EXPECT_EQ(source.cursor(), 0);
}

TEST_F(EventSourceTest, ReadAllReturnsRelevantRecordsOldestFirstAndMovesToTheEnd) {
    write(EVT_CONNECTING, {{"Value", "srv01"}});
    write(UNRELATED_ID);
    write(EVT_SESSION_CONNECTED, {{"SessionId", "2"}});
    write(UNRELATED_ID);
    const auto events = source.read_all();
    // Records 2 and 4 carry the unrelated id. They are left out of the result, but the cursor goes
    // to 4, the newest record in the channel, not to 3, the last one delivered.
    EXPECT_EQ(ids(events), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(events[0].server_address(), "srv01");
    EXPECT_EQ(source.cursor(), 4);
    EXPECT_TRUE(source.read_new().empty());

    write(EVT_DISCONNECTED, {{"Value", "2308"}});
    const auto fresh = source.read_new();
    ASSERT_EQ(ids(fresh), (std::vector<std::int64_t>{5}));
    EXPECT_EQ(fresh[0].disconnect_reason(), 2308);
    EXPECT_EQ(source.cursor(), 5);
}

TEST_F(EventSourceTest, OnlyOtherIdsStillMoveTheCursor) {
    write(UNRELATED_ID);
    write(UNRELATED_ID);
    EXPECT_TRUE(source.read_all().empty());
    EXPECT_EQ(source.cursor(), 2);
    EXPECT_TRUE(source.read_new().empty());

    write(UNRELATED_ID);
    EXPECT_TRUE(source.read_new().empty());
    EXPECT_EQ(source.cursor(), 3);

    write(EVT_TCP_STATE);
    EXPECT_EQ(ids(source.read_new()), (std::vector<std::int64_t>{4}));
}

TEST_F(EventSourceTest, ReadsAcrossManyBatches) {
    for (int i = 0; i < 150; ++i) {
        write(i % 3 == 0 ? UNRELATED_ID : EVT_SSL_SUPPORT);
    }
    const auto events = source.read_all();
    // i % 3 == 0 holds for 50 of the 150 values, which leaves 100 relevant records.
    EXPECT_EQ(events.size(), 100u);
    EXPECT_TRUE(std::is_sorted(events.begin(), events.end(), [](const auto& a, const auto& b) {
        return a.record_id < b.record_id;
    }));
    EXPECT_EQ(source.cursor(), 150);
}

// After the clear the numbering starts again, so the newest id, 3, lies below the cursor, 5. That
// is the sign the source goes by: it warns, drops its cursor and reads from the start. A plain
// read past 5 would find nothing.
TEST_F(EventSourceTest, ClearedAndRefilledLogIsReadFromTheStart) {
    for (int i = 0; i < 5; ++i) {
        write(EVT_CONNECTING);
    }
    source.read_all();
    ASSERT_EQ(source.cursor(), 5);

    standin::clear_channel(CLIENT_CHANNEL);
    write(EVT_CONNECTING);
    write(UNRELATED_ID);
    write(EVT_DISCONNECTED);
    EXPECT_EQ(ids(source.read_new()), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(source.cursor(), 3);
    EXPECT_EQ(log.count("warning RDP client log was cleared or wrapped (newest 3 < cursor 5); "
                        "resetting cursor"),
              1u);

    EXPECT_TRUE(source.read_new().empty());
    EXPECT_EQ(log.count("cleared or wrapped"), 1u);
    write(EVT_SESSION_CONNECTED);
    EXPECT_EQ(ids(source.read_new()), (std::vector<std::int64_t>{4}));
}

TEST_F(EventSourceTest, ADatabaseFileReplacedMeanwhileIsReadNotTheOneKeptOpen) {
    for (int i = 0; i < 5; ++i) {
        write(EVT_CONNECTING);
    }
    source.read_all();
    // The -wal and -shm files are SQLite's companions to the main file; left behind, they would
    // not belong to the new database.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(standin::database_path().string() + suffix);
    }
    write(EVT_DISCONNECTED);
    write(EVT_SESSION_CONNECTED);
    // A handle still open on the removed file could go on showing the old five records. The ids 1
    // and 2 show that the new file was read.
    EXPECT_EQ(ids(source.read_new()), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(log.count("cleared or wrapped (newest 2 < cursor 5)"), 1u);
}

TEST_F(EventSourceTest, DamagedRecordIsLoggedAndSkippedWithItsNeighboursKept) {
    write(EVT_CONNECTING);
    // Two kinds of damage: XML that is cut off, and well-formed XML without a System element. Each
    // is logged as one error and takes up its record id, 2 and 3, so the good records around them
    // are 1 and 4.
    standin::write_raw_event(CLIENT_CHANNEL, EVT_DISCONNECTED, "<Event><System>");
    standin::write_raw_event(CLIENT_CHANNEL, EVT_DISCONNECTED,
                             "<Event xmlns=\"http://schemas.microsoft.com/win/2004/08/events/"
                             "event\"><EventData/></Event>");
    write(EVT_SESSION_CONNECTED);
    EXPECT_EQ(ids(source.read_all()), (std::vector<std::int64_t>{1, 4}));
    EXPECT_EQ(log.count("error failed to parse RDP client event"), 2u);
}

TEST_F(EventSourceTest, DamagedNewestRecordDoesNotReplayTheHistory) {
    write(EVT_CONNECTING);
    write(EVT_SESSION_CONNECTED);
    source.read_all();
    // The unreadable record is the newest, id 3. Its id must still count as the newest of the
    // channel; were it taken as 0, it would lie below the cursor, look like a cleared log and
    // bring records 1 and 2 back.
    standin::write_raw_event(CLIENT_CHANNEL, EVT_DISCONNECTED, "garbage");
    EXPECT_TRUE(source.read_new().empty());
    EXPECT_TRUE(source.read_new().empty());
    EXPECT_EQ(log.count("cleared or wrapped"), 0u);

    write(EVT_DISCONNECTED);
    EXPECT_EQ(ids(source.read_new()), (std::vector<std::int64_t>{4}));
}

TEST_F(EventSourceTest, RecordsArrivingDuringReadsAreDeliveredOnceInOrder) {
    constexpr int COUNT = 300;
    std::atomic<bool> done = false;
    std::string writer_error;
    std::jthread writer([&] {
        // An exception leaving the thread function would end the process. Its text is kept
        // instead, and done is set after the catch either way, so that the reading loop can end.
        try {
            for (int i = 0; i < COUNT; ++i) {
                write(i % 4 == 0 ? UNRELATED_ID : EVT_CONNECTING);
            }
        } catch (const std::exception& e) {
            writer_error = e.what();
        }
        done = true;
    });
    std::vector<std::int64_t> delivered;
    bool finished = false;
    while (!finished) {
        // The flag is taken before the read. When it is true, the writer had finished before this
        // last read began, so the read sees all that is left; taken afterwards, records written
        // between the read and the check could be missed.
        finished = done;
        for (const auto& e : source.read_new()) {
            delivered.push_back(e.record_id);
        }
    }
    writer.join();
    ASSERT_EQ(writer_error, "");
    std::vector<std::int64_t> expected;
    for (int i = 0; i < COUNT; ++i) {
        if (i % 4 != 0) {
            expected.push_back(i + 1);
        }
    }
    EXPECT_EQ(delivered, expected);
    EXPECT_EQ(source.cursor(), COUNT);
}

TEST_F(EventSourceTest, UnreadableLogFailsWithoutMovingTheCursor) {
    write(EVT_CONNECTING);
    source.read_all();
    WindowsRdpEventSource missing("");
    EXPECT_THROW(missing.read_all(), platform::PlatformError);
    EXPECT_THROW(missing.read_new(), platform::PlatformError);
    EXPECT_EQ(missing.cursor(), 0);

    // The database itself cannot be opened.
    test::TempDir other;
    std::filesystem::create_directories(other.path() / "standin.db");
    test::ScopedEnv elsewhere("SystemRoot", other.path().string());
    // The source has already read record 1, so the failed read must leave its cursor there and not
    // at 0.
    EXPECT_THROW(source.read_new(), platform::PlatformError);
    EXPECT_EQ(source.cursor(), 1);
}

// The ways Windows' log ends or refuses a read in the field; the source reads every record
// through each, to the end, exactly once.
struct ReadFaultCase {
    const char* name;
    event_table::ReadFaults faults;
    // The batch size the source should be left with after meeting the faults. A refused size is
    // lowered until it is accepted: the expected values are the largest powers of two within the
    // limit, 8 for 10 and 16 for 20.
    std::size_t batch_after;
};

class EventSourceFaults : public ::testing::TestWithParam<ReadFaultCase> {
protected:
    // Runs even when an ASSERT ends the test body early, so the faults do not reach the next test.
    void TearDown() override { standin::set_event_read_faults({}); }

    StandinRootDir root;
    LogCapture log{"halvex.adapters.windows_events"};
};

TEST_P(EventSourceFaults, EveryRecordIsReadToTheEndOnce) {
    const auto& c = GetParam();
    constexpr int COUNT = 150;
    for (int i = 0; i < COUNT; ++i) {
        write(i % 3 == 0 ? UNRELATED_ID : EVT_SSL_SUPPORT);
    }
    standin::set_event_read_faults(c.faults);
    WindowsRdpEventSource source;
    const auto events = source.read_all();
    std::vector<std::int64_t> expected;
    for (int i = 0; i < COUNT; ++i) {
        if (i % 3 != 0) {
            expected.push_back(i + 1);
        }
    }
    EXPECT_EQ(ids(events), expected);
    EXPECT_EQ(source.cursor(), COUNT);
    EXPECT_EQ(source.batch(), c.batch_after);

    // Later reads, past the cursor, go through the same.
    for (int i = 0; i < 40; ++i) {
        write(EVT_CONNECTING);
    }
    const auto fresh = source.read_new();
    ASSERT_EQ(fresh.size(), 40u);
    EXPECT_EQ(fresh.front().record_id, COUNT + 1);
    EXPECT_EQ(fresh.back().record_id, COUNT + 40);
    EXPECT_TRUE(source.read_new().empty());
    EXPECT_EQ(source.cursor(), COUNT + 40);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventSourceFaults,
    ::testing::Values(
        ReadFaultCase{"NoFault", {}, WindowsRdpEventSource::READ_BATCH},
        ReadFaultCase{"EndsWithInvalidOperation",
                      {.end_with_invalid_operation = true, .max_batch = std::nullopt},
                      WindowsRdpEventSource::READ_BATCH},
        ReadFaultCase{
            "RefusesBatchesAbove10", {.end_with_invalid_operation = false, .max_batch = 10}, 8},
        ReadFaultCase{
            "RefusesBatchesAbove1", {.end_with_invalid_operation = false, .max_batch = 1}, 1},
        ReadFaultCase{"BothFaults", {.end_with_invalid_operation = true, .max_batch = 20}, 16}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventSourceTest, ARefusalOfSingleRecordsStillFailsTheRead) {
    write(EVT_CONNECTING);
    // With a limit of 0 even a batch of one record is refused. There is no smaller size to fall
    // back to, so the read has to throw instead of trying on.
    standin::set_event_read_faults({.end_with_invalid_operation = false, .max_batch = 0});
    EXPECT_THROW(source.read_all(), platform::PlatformError);
    standin::set_event_read_faults({});
    EXPECT_EQ(source.cursor(), 0);
}

// Calls `on_next` at every read of the stand-in's log while it lives.
class NextHook {
public:
    explicit NextHook(std::function<void(std::uint64_t query)> on_next) {
        standin::set_event_next_hook(std::move(on_next));
    }
    ~NextHook() { standin::set_event_next_hook({}); }
    // A copy's destructor would remove the hook while the original still lives.
    NextHook(const NextHook&) = delete;
    NextHook& operator=(const NextHook&) = delete;
};

// Calls `action` once, at the `nth` read of one result set (each query counts its own reads).
std::function<void(std::uint64_t)> at_read(int nth, std::function<void()> action) {
    // std::function may copy the closure, so the counts and the flag sit behind shared pointers
    // and the copies work on the same state.
    auto reads = std::make_shared<std::map<std::uint64_t, int>>();
    auto done = std::make_shared<bool>(false);
    return [=](std::uint64_t query) {
        // Reads are counted per query: with nth = 2, one read each of two queries does not fire,
        // but the second read of either does. The flag is set before the action runs, so a read
        // caused by the action could not start it again.
        if (!*done && ++(*reads)[query] == nth) {
            *done = true;
            action();
        }
    };
}

std::vector<std::int64_t> range(std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> out;
    for (auto id = first; id <= last; ++id) {
        out.push_back(id);
    }
    return out;
}

TEST_F(EventSourceTest, ARecordWrittenBetweenTheStartUpQueriesIsDelivered) {
    for (int i = 0; i < 3; ++i) {
        write(EVT_CONNECTING);
    }
    std::vector<std::int64_t> delivered;
    {
        // The record arrives when the second query of the start-up read makes its first read.
        std::optional<std::uint64_t> first_query;
        bool written = false;
        // The first query seen is remembered; a read by a different one means that the start-up
        // read has gone on to its second query. The variables are declared before the hook, so
        // they outlive the lambda that refers to them.
        NextHook hook([&](std::uint64_t query) {
            first_query = first_query.value_or(query);
            if (query != *first_query && !written) {
                written = true;
                write(EVT_DISCONNECTED);
            }
        });
        delivered = ids(source.read_all());
    }
    for (const auto& e : source.read_new()) {
        delivered.push_back(e.record_id);
    }
    // Record 4 may come from either read; what counts is that it comes exactly once.
    EXPECT_EQ(delivered, range(1, 4));
}

TEST_F(EventSourceTest, InvalidOperationPartWayLeavesTheRestForTheNextRead) {
    for (int i = 0; i < 6; ++i) {
        write(EVT_CONNECTING);
    }
    write(UNRELATED_ID);
    standin::set_event_read_faults({.invalid_operation_after = 2});
    // Each result set breaks off after two records. The cursor must then stay at the last record
    // returned; moving on to the newest id, 7, would lose records 3 to 6.
    EXPECT_EQ(ids(source.read_all()), range(1, 2));
    EXPECT_EQ(ids(source.read_new()), range(3, 4));
    EXPECT_EQ(ids(source.read_new()), range(5, 6));
    standin::set_event_read_faults({});
    EXPECT_TRUE(source.read_new().empty());
    EXPECT_EQ(source.cursor(), 7);
}

// The channel has a maximum size: a long outage fills it, and the oldest records are
// overwritten under the result set being read (15011, "stale"). The read goes on past its last
// record instead of failing the tick.
TEST_F(EventSourceTest, AChannelRollingOverUnderAReadIsReadOnPastTheLastRecord) {
    standin::set_channel_max_records(CLIENT_CHANNEL, 5);
    for (int i = 0; i < 5; ++i) {
        write(EVT_CONNECTING);
    }
    source.read_all();
    for (int i = 0; i < 3; ++i) {
        write(EVT_TCP_STATE); // 6..8; 1..3 overwritten
    }
    std::vector<RdpEvent> events;
    {
        NextHook hook(at_read(2, [] {
            for (int i = 0; i < 6; ++i) {
                write(EVT_DISCONNECTED); // 9..14: 9 is overwritten before it is read
            }
        }));
        events = source.read_new();
    }
    // Records 6 to 8 were handed over before the hook wrote. With room for five, the channel ends
    // up holding 10 to 14, so going on past 8 loses only 9 and repeats nothing.
    EXPECT_EQ(ids(events), (std::vector<std::int64_t>{6, 7, 8, 10, 11, 12, 13, 14}));
    EXPECT_EQ(source.cursor(), 14);
    EXPECT_EQ(log.count("rolled over under a read"), 1);
    EXPECT_TRUE(source.read_new().empty());
}

TEST_F(EventSourceTest, AChannelClearedUnderAReadIsReadFromItsStart) {
    for (int i = 0; i < 5; ++i) {
        write(EVT_CONNECTING);
    }
    source.read_all();
    for (int i = 0; i < 3; ++i) {
        write(EVT_TCP_STATE);
    }
    std::vector<RdpEvent> events;
    {
        NextHook hook(at_read(2, [] {
            standin::clear_channel(CLIENT_CHANNEL);
            write(EVT_CONNECTING);
            write(EVT_SESSION_CONNECTED);
        }));
        events = source.read_new();
    }
    // The new records 1 and 2 come before 6 to 8 although they were written later, as the result
    // is in order of record id.
    EXPECT_EQ(ids(events), (std::vector<std::int64_t>{1, 2, 6, 7, 8}));
    // The cursor belongs to the new numbering. Left at 8, it would lie above the next record, 3.
    EXPECT_EQ(source.cursor(), 2);
    EXPECT_EQ(log.count("was cleared under a read"), 1);
    write(EVT_DISCONNECTED);
    EXPECT_EQ(ids(source.read_new()), std::vector<std::int64_t>{3});
}

// At start-up too: a replay whose channel rolls over under it is read on, not the end of
// monitoring.
TEST_F(EventSourceTest, AStartUpReadThatGoesStaleIsReadAgain) {
    standin::set_channel_max_records(CLIENT_CHANNEL, 4);
    for (int i = 0; i < 4; ++i) {
        write(EVT_CONNECTING);
    }
    std::vector<RdpEvent> events;
    {
        NextHook hook(at_read(2, [] {
            for (int i = 0; i < 6; ++i) {
                write(EVT_DISCONNECTED); // 5..10; 5 and 6 overwritten before they are read
            }
        }));
        events = source.read_all();
    }
    // Records 1 to 4 were read before the writes; of 5 to 10 the channel keeps the last four.
    EXPECT_EQ(ids(events), (std::vector<std::int64_t>{1, 2, 3, 4, 7, 8, 9, 10}));
    EXPECT_EQ(source.cursor(), 10);
}

} // namespace
} // namespace halvex
