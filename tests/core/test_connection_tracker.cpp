/*
 * Checks how a ConnectionTracker credits Remote Desktop client events to processes and to one
 * monitored server. The tests give the tracker a list of live processes, feed it events built by
 * make, and read the outcome from bound_pids, unbound_live_pids and clients. The result of ingest
 * is true when the event was credited to the monitored server. The order of calls matters: an
 * event is judged against the list set before it, and prune reports an exit only for a client that
 * an earlier prune already saw bound. Times are plain seconds of which only the differences count.
 */
#include "core/connection_tracker.hpp"
#include "core/rdp_events.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvex {
namespace {

using Pids = std::vector<std::int64_t>;

// Shorthand for an RdpEvent, filled by position. The defaults let a test stop after the last part
// it needs: {EVT_DISCONNECTED, 10, 102, "2308"} has a value but no activity, while an activity
// without a value needs an explicit std::nullopt in fourth place.
struct Ev {
    int id;
    std::int64_t pid;
    double time;
    std::optional<std::string> value = std::nullopt;
    std::optional<std::string> activity = std::nullopt;
    EventData extra = {};
};

// The static counter is shared by all trackers, so record ids keep rising through the whole run.
// An absent value adds no "Value" item at all, which is how a test builds an event that names no
// server.
RdpEvent make(const Ev& e) {
    static std::int64_t record = 0;
    RdpEvent event;
    event.record_id = ++record;
    event.event_id = e.id;
    event.pid = e.pid;
    event.time = e.time;
    event.activity_id = e.activity;
    event.data = e.extra;
    if (e.value) {
        event.data.emplace_back("Value", *e.value);
    }
    return event;
}

class TrackerTest : public ::testing::Test {
protected:
    // gtest builds the fixture anew for each test, so no binding carries over. The two names are
    // aliases of one server.
    ConnectionTracker tracker{{"srv01", "srv01.corp.local"}};

    bool ingest(const Ev& e) { return tracker.ingest(make(e)); }
    // A client of srv01 that connected: 1024, 1025, 1027.
    void connect(std::int64_t pid, double t) {
        // The ASSERT macros need a void function and return from this helper only: after a failure
        // here the calling test is marked failed but runs on.
        ASSERT_TRUE(ingest({EVT_CONNECTING, pid, t, "srv01:3389"}));
        // No value and no activity id from here on, so the two later events reach the server only
        // through the binding that the 1024 gave this pid.
        ASSERT_TRUE(ingest({EVT_TRANSPORT_CONNECTED, pid, t + 1}));
        ASSERT_TRUE(ingest({EVT_SESSION_CONNECTED,
                            pid,
                            t + 2,
                            std::nullopt,
                            std::nullopt,
                            {{"SessionId", "3"}, {"DomainName", "CORP"}}}));
    }
};

// Normalising trims blanks, drops the port and lowers the case, so "  Srv01:3389 " becomes
// "srv01". The empty name is left out instead of becoming a target.
TEST(TrackerConstruction, NormalisesAndKeepsNonEmptyNames) {
    ConnectionTracker tracker({"  Srv01:3389 ", ""});
    EXPECT_EQ(tracker.targets(), (std::set<std::string>{"srv01"}));
}

// What counts is the name left after normalising. "  " and ":3389" leave nothing, so they fail
// just like an empty list.
TEST(TrackerConstruction, RequiresAName) {
    for (const auto& names : {std::vector<std::string>{}, std::vector<std::string>{""},
                              std::vector<std::string>{"  ", ":3389"}}) {
        try {
            ConnectionTracker tracker(names);
            FAIL() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "at least one server name is required");
        }
    }
}

// An event may be a little older than the listed creation time. 997.5 is 2.5 s before 1000 and is
// refused, 998.5 is 1.5 s before and passes, so the tolerance lies between the two.
TEST_F(TrackerTest, EventsOlderThanTheLiveProcessAreRejected) {
    tracker.set_live_processes({{10, 1000.0}});
    EXPECT_FALSE(ingest({EVT_CONNECTING, 10, 997.5, "srv01", "a1"}));
    EXPECT_TRUE(tracker.bound_pids().empty());
    EXPECT_EQ(tracker.unbound_live_pids(), Pids{10}); // no record was made
    // The rejected event left no activity mapping behind.
    EXPECT_FALSE(ingest({EVT_DISCONNECTED, 11, 1001.0, "3", "a1"}));

    EXPECT_TRUE(ingest({EVT_CONNECTING, 10, 998.5, "srv01", "a2"}));
    ASSERT_EQ(tracker.clients().size(), 1u);
    // The creation time comes from the process list, not from the earlier event time of 998.5.
    EXPECT_EQ(tracker.clients()[0].create_time, 1000.0);
}

// Pid 20 never names a server. Its disconnect carries a reason and the activity id that pid 10
// tied to the server, and that is enough to bind 20 as well.
TEST_F(TrackerTest, ActivityIdCarriesTheServerToOtherProcesses) {
    tracker.set_live_processes({{10, 100.0}, {20, 100.0}});
    EXPECT_TRUE(ingest({EVT_CONNECTING, 10, 101, "SRV01:3389", "act-a"}));
    EXPECT_TRUE(ingest({EVT_DISCONNECTED, 20, 102, "2308", "act-a"}));
    EXPECT_EQ(tracker.bound_pids(), (Pids{10, 20}));
    EXPECT_EQ(tracker.clients()[1].server, "srv01");
    // An unknown activity id names nothing.
    EXPECT_FALSE(ingest({EVT_DISCONNECTED, 30, 102, "2308", "act-b"}));
}

// An activity id points to one server, the latest. After the second event "act" means "other", so
// pid 20 is not bound; with the first mapping kept, it would be taken for a client of srv01.
TEST_F(TrackerTest, LaterMappingOfAnActivityOverwritesTheEarlierOne) {
    tracker.set_live_processes({{10, 100.0}, {20, 100.0}});
    EXPECT_TRUE(ingest({EVT_CONNECTING, 10, 101, "srv01", "act"}));
    EXPECT_FALSE(ingest({EVT_CONNECTING, 10, 102, "other", "act"}));
    EXPECT_FALSE(ingest({EVT_TRANSPORT_CONNECTED, 20, 103, std::nullopt, "act"}));
}

// Without an activity id the binding of the pid decides. The same disconnect counts for pid 10,
// which named the server before, and not for pid 20, which stays open for binding.
TEST_F(TrackerTest, EventWithoutActivityFollowsTheProcessBinding) {
    tracker.set_live_processes({{10, 100.0}, {20, 100.0}});
    EXPECT_TRUE(ingest({EVT_CONNECTING, 10, 101, "srv01"}));
    EXPECT_TRUE(ingest({EVT_DISCONNECTED, 10, 102, "2308"}));
    EXPECT_FALSE(ingest({EVT_DISCONNECTED, 20, 102, "2308"}));
    EXPECT_EQ(tracker.bound_pids(), Pids{10});
    EXPECT_EQ(tracker.unbound_live_pids(), Pids{20});
}

TEST_F(TrackerTest, AnotherHostRebindsTheProcess) {
    tracker.set_live_processes({{10, 100.0}});
    EXPECT_TRUE(ingest({EVT_CONNECTING, 10, 101, "srv01"}));
    EXPECT_FALSE(ingest({EVT_CONNECTING, 10, 105, "other-host"}));
    EXPECT_TRUE(tracker.clients().empty());
    // Not unbound either: that list holds processes tied to no server, and this one is tied to
    // other-host.
    EXPECT_TRUE(tracker.unbound_live_pids().empty());
    // Aliases are targets too.
    EXPECT_TRUE(ingest({EVT_CONNECTING, 10, 106, "SRV01.corp.local:3389"}));
    EXPECT_EQ(tracker.bound_pids(), Pids{10});
}

TEST_F(TrackerTest, PhaseSequence) {
    tracker.set_live_processes({{10, 100.0}});
    connect(10, 101);
    // clients() hands out copies, so the test fetches again after an event to see the change.
    auto client = tracker.clients().at(0);
    EXPECT_EQ(client.phase, ClientPhase::CONNECTED);
    // connect sent its events at 101, 102 and 103: the session dates from the last one, the
    // attempt from the first.
    EXPECT_EQ(client.connected_since, 103.0);
    EXPECT_EQ(client.session_id, "3");
    EXPECT_EQ(client.last_attempt_time, 101.0); // 1025 and 1027 are not attempts
    EXPECT_EQ(client.last_event_time, 103.0);

    // A connected client stays CONNECTED when it tries again, and only the attempt time moves.
    // Adding the id gives each event its own time, 1134 for the 1024, so the second check cannot
    // pass on the first event's value.
    for (const int id : {EVT_CONNECTING, EVT_SSL_SUPPORT}) {
        EXPECT_TRUE(ingest({id, 10, 110.0 + id, std::nullopt}));
        client = tracker.clients().at(0);
        EXPECT_EQ(client.phase, ClientPhase::CONNECTED);
        EXPECT_EQ(client.last_attempt_time, 110.0 + id);
    }

    // A disconnect moves the attempt time too. Its value is read as the reason number, here 3, and
    // not as a server name.
    EXPECT_TRUE(ingest({EVT_DISCONNECTED, 10, 2000, "3"}));
    client = tracker.clients().at(0);
    EXPECT_EQ(client.phase, ClientPhase::DISCONNECTED);
    EXPECT_EQ(client.last_disconnect_reason, 3);
    EXPECT_EQ(client.last_disconnect_time, 2000.0);
    EXPECT_EQ(client.last_attempt_time, 2000.0);

    // The event that left a connected client's phase alone does move a disconnected one back to
    // CONNECTING.
    EXPECT_TRUE(ingest({EVT_SSL_SUPPORT, 10, 2001}));
    EXPECT_EQ(tracker.clients().at(0).phase, ClientPhase::CONNECTING);
    // A reason that is not a number clears the stored 3, which would otherwise pass for the cause
    // of this later disconnect.
    EXPECT_TRUE(ingest({EVT_DISCONNECTED, 10, 2002, "abc"}));
    EXPECT_EQ(tracker.clients().at(0).last_disconnect_reason, std::nullopt);
}

TEST_F(TrackerTest, NonPhaseEventsMoveOnlyTheTimes) {
    tracker.set_live_processes({{10, 100.0}});
    ASSERT_TRUE(ingest({EVT_CONNECTING, 10, 101, "srv01"}));
    ASSERT_TRUE(ingest({EVT_TRANSPORT_CONNECTED, 10, 102}));
    for (const int id : {EVT_MULTI_TRANSPORT_OK, EVT_MULTI_TRANSPORT_LOST, EVT_TCP_STATE}) {
        EXPECT_TRUE(ingest({id, 10, 103}));
        EXPECT_EQ(tracker.clients().at(0).phase, ClientPhase::TRANSPORT_CONNECTED);
    }
    EXPECT_EQ(tracker.clients().at(0).last_attempt_time, 103.0); // 226 is an attempt
}

// A session event without a SessionId item is still credited and leaves the id unset, not an empty
// text.
TEST_F(TrackerTest, SessionIdAbsentWhenMissing) {
    tracker.set_live_processes({{10, 100.0}});
    ASSERT_TRUE(ingest({EVT_CONNECTING, 10, 101, "srv01"}));
    ASSERT_TRUE(ingest({EVT_SESSION_CONNECTED, 10, 102}));
    EXPECT_EQ(tracker.clients().at(0).session_id, std::nullopt);
}

// The exit is reported in the state after the client's last event, not as it was when prune marked
// it: the disconnect of 106 comes between the mark and the report.
TEST_F(TrackerTest, ExitReportedWithTheLastEventsWhenMarkedEarlier) {
    tracker.set_live_processes({{10, 100.0}});
    connect(10, 101);
    EXPECT_TRUE(tracker.prune(105).empty()); // marks pid 10

    // Next tick: the list was taken with the client alive, it closes and exits at once.
    tracker.set_live_processes({{10, 100.0}});
    EXPECT_TRUE(ingest({EVT_DISCONNECTED, 10, 106, "1"}));
    tracker.set_live_processes({});
    const auto exited = tracker.prune(107);
    ASSERT_EQ(exited.size(), 1u);
    EXPECT_EQ(exited[0].pid, 10);
    EXPECT_EQ(exited[0].phase, ClientPhase::DISCONNECTED);
    EXPECT_EQ(exited[0].last_disconnect_reason, 1);
    // Reported once only.
    EXPECT_TRUE(tracker.prune(108).empty());
}

// One prune after the binding is enough for the mark. If marking took another tick, a client lost
// right after its first prune would go unreported.
TEST_F(TrackerTest, ClientBoundByAnEventIsMarkedByTheSameTicksPrune) {
    tracker.set_live_processes({{10, 100.0}});
    connect(10, 101);
    tracker.prune(104);
    tracker.set_live_processes({});
    EXPECT_EQ(tracker.prune(106).size(), 1u);
}

// The only prune before the bindings had nothing to mark, so the one at 102 drops both records
// without a report. Their creation times, 100 and 100.5, lie before 102, so they are not spared as
// newer than the list.
TEST_F(TrackerTest, ClientsBoundAfterPruneAndGoneByTheNextAreForgottenSilently) {
    tracker.set_live_processes({{10, 100.0}});
    tracker.prune(100);
    tracker.bind_by_tcp(10, "srv01");
    tracker.bind_launched(20, 100.5, "srv01");
    EXPECT_EQ(tracker.bound_pids(), (Pids{10, 20}));
    tracker.set_live_processes({});
    EXPECT_TRUE(tracker.prune(102).empty());
    EXPECT_TRUE(tracker.bound_pids().empty());
    // The records are gone: pid 10 is unbound when it shows up again.
    tracker.set_live_processes({{10, 100.0}});
    EXPECT_EQ(tracker.unbound_live_pids(), Pids{10});
}

// A process may start after the list was taken and send events before the next one. The argument
// of prune is the time of the list: 205 is later than 200, so pid 30 is kept, while 195 is earlier
// and the absent pid 31 counts as gone.
TEST_F(TrackerTest, UnlistedRecordsNewerThanTheSnapshotSurvivePrune) {
    tracker.set_live_processes({});
    EXPECT_TRUE(ingest({EVT_CONNECTING, 30, 205, "srv01"}));
    EXPECT_TRUE(ingest({EVT_CONNECTING, 31, 195, "srv01"}));
    tracker.prune(200);
    // 30 survived: once it is listed it is bound, in its original place.
    tracker.set_live_processes({{31, 195.0}, {30, 205.0}});
    EXPECT_EQ(tracker.bound_pids(), Pids{30});
    EXPECT_EQ(tracker.unbound_live_pids(), Pids{31});
}

// A creation time that moves from 100 to 103 is too far off for one process. prune reports the old
// one with its own creation time and last phase, and the new holder of the id starts unbound.
TEST_F(TrackerTest, PidReuseInTheLiveListEndsTheOldProcess) {
    tracker.set_live_processes({{10, 100.0}});
    connect(10, 101);
    tracker.prune(104);
    tracker.set_live_processes({{10, 103.0}}); // 3 s later: another process now holds id 10
    const auto exited = tracker.prune(110);
    ASSERT_EQ(exited.size(), 1u);
    EXPECT_EQ(exited[0].create_time, 100.0);
    EXPECT_EQ(exited[0].phase, ClientPhase::CONNECTED);
    EXPECT_TRUE(tracker.bound_pids().empty());
    EXPECT_EQ(tracker.unbound_live_pids(), Pids{10});
}

// The lists held no such pid, so the record took the time of its first event, 101. The later list
// says 99.5; a difference of 1.5 s still means the same process, and the earlier time is taken
// over.
TEST_F(TrackerTest, SmallCreationTimeDriftIsNotReuseAndLowersTheTime) {
    tracker.set_live_processes({});
    ASSERT_TRUE(ingest({EVT_CONNECTING, 10, 101, "srv01"})); // record created at 101
    tracker.set_live_processes({{10, 99.5}});
    tracker.prune(102);
    ASSERT_EQ(tracker.clients().size(), 1u);
    EXPECT_EQ(tracker.clients()[0].create_time, 99.5);
}

TEST_F(TrackerTest, EventOfANewProcessWithAReusedIdReplacesTheStateInPlace) {
    tracker.set_live_processes({{10, 100.0}, {20, 100.0}});
    connect(10, 101);
    connect(20, 101);
    tracker.prune(104);
    // Without a prune in between, the next list shows a newer process holding id 10.
    tracker.set_live_processes({{10, 150.0}, {20, 100.0}});
    // The creation time went from 100 to 150, so the old binding no longer applies, and this event
    // names no server for the new process.
    EXPECT_FALSE(ingest({EVT_TRANSPORT_CONNECTED, 10, 151}));
    // The list now puts 20 first, so the order checked below can come only from the tracker's own
    // records.
    tracker.set_live_processes({{20, 100.0}, {10, 150.0}});
    EXPECT_TRUE(ingest({EVT_CONNECTING, 10, 152, "srv01"}));
    const auto clients = tracker.clients();
    ASSERT_EQ(clients.size(), 2u);
    // Still first: the new state took the old one's place.
    EXPECT_EQ(clients[0].pid, 10);
    EXPECT_EQ(clients[0].create_time, 150.0);
    EXPECT_EQ(clients[0].phase, ClientPhase::CONNECTING);
    EXPECT_EQ(clients[0].connected_since, std::nullopt);
    // The discarded state is not reported; the id stays marked, so the new one's exit is.
    EXPECT_TRUE(tracker.prune(153).empty());
    tracker.set_live_processes({{20, 100.0}});
    const auto exited = tracker.prune(160);
    ASSERT_EQ(exited.size(), 1u);
    EXPECT_EQ(exited[0].create_time, 150.0);
}

// Records keep the order in which the pids were first seen, whatever the order of the list. 20,
// 10, 30 becomes 10, 30, 20 once pid 20 has gone and come back.
TEST_F(TrackerTest, OrderIsFirstSightAndAReturningIdGoesLast) {
    tracker.set_live_processes({{30, 100.0}, {20, 100.0}, {10, 100.0}});
    for (const std::int64_t pid : {20, 10, 30}) {
        ASSERT_TRUE(ingest({EVT_CONNECTING, pid, 101, "srv01"}));
    }
    EXPECT_EQ(tracker.bound_pids(), (Pids{20, 10, 30}));
    tracker.prune(102);
    tracker.set_live_processes({{30, 100.0}, {10, 100.0}});
    // Dropping the record is what loses the place. Without this prune the new pid 20 would take
    // over the old one's position, as in the test above on a reused id.
    tracker.prune(103);
    tracker.set_live_processes({{30, 100.0}, {10, 100.0}, {20, 104.0}});
    ASSERT_TRUE(ingest({EVT_CONNECTING, 20, 105, "srv01"}));
    EXPECT_EQ(tracker.bound_pids(), (Pids{10, 30, 20}));
    std::vector<std::int64_t> client_pids;
    for (const auto& client : tracker.clients()) {
        client_pids.push_back(client.pid);
    }
    EXPECT_EQ(client_pids, (Pids{10, 30, 20}));
}

// Exits come in record order, 30 before 20, although the list had them the other way round.
TEST_F(TrackerTest, PruneReportsExitsInFirstSeenOrder) {
    tracker.set_live_processes({{10, 100.0}, {20, 100.0}, {30, 100.0}});
    for (const std::int64_t pid : {30, 10, 20}) {
        ASSERT_TRUE(ingest({EVT_CONNECTING, pid, 101, "srv01"}));
    }
    tracker.prune(102);
    tracker.set_live_processes({{10, 100.0}});
    const auto exited = tracker.prune(103);
    ASSERT_EQ(exited.size(), 2u);
    EXPECT_EQ(exited[0].pid, 30);
    EXPECT_EQ(exited[1].pid, 20);
}

// Pid 40 is bound and 30 is tied to another server, so both drop out. Pid 20 sent an event that
// names no server and so remains open, and the result keeps the order of the list, 50 before 20.
TEST_F(TrackerTest, UnboundLiveFollowsTheLiveOrderAndSkipsOtherServers) {
    tracker.set_live_processes({{50, 1.0}, {40, 1.0}, {30, 1.0}, {20, 1.0}});
    ASSERT_TRUE(ingest({EVT_CONNECTING, 40, 2, "srv01"}));
    ASSERT_FALSE(ingest({EVT_CONNECTING, 30, 2, "elsewhere"}));
    ASSERT_FALSE(ingest({EVT_TRANSPORT_CONNECTED, 20, 2}));
    EXPECT_EQ(tracker.unbound_live_pids(), (Pids{50, 20}));
}

// A TCP connection binds a live process that no event has tied to a server yet. Pid 10 named
// "other", which outweighs the connection, so only 20 is bound. Its phase is UNKNOWN, since no
// event told how far the logon got.
TEST_F(TrackerTest, BindByTcp) {
    tracker.set_live_processes({{10, 100.0}, {20, 100.0}});
    ASSERT_FALSE(ingest({EVT_CONNECTING, 10, 101, "other"}));
    tracker.bind_by_tcp(10, "srv01");
    tracker.bind_by_tcp(20, "SRV01:3389");
    tracker.bind_by_tcp(99, "srv01"); // not live
    EXPECT_EQ(tracker.bound_pids(), Pids{20});
    const auto client = tracker.clients().at(0);
    EXPECT_EQ(client.phase, ClientPhase::UNKNOWN);
    EXPECT_EQ(client.server, "srv01");
    EXPECT_EQ(client.create_time, 100.0);
    EXPECT_TRUE(tracker.unbound_live_pids().empty());
}

// A launch counts for more than a connection: it replaces pid 10's tie to "other", which
// bind_by_tcp leaves alone, and it takes in pid 77 before any list has shown it.
TEST_F(TrackerTest, BindLaunchedIsListedAtOnceAndReplacesABinding) {
    tracker.set_live_processes({{10, 100.0}});
    ASSERT_FALSE(ingest({EVT_CONNECTING, 10, 101, "other"}));
    tracker.bind_launched(10, 100.0, "srv01");
    tracker.bind_launched(77, 300.0, "Srv01");
    EXPECT_EQ(tracker.bound_pids(), (Pids{10, 77}));
    const auto launched = tracker.clients().at(1);
    EXPECT_EQ(launched.create_time, 300.0);
    EXPECT_EQ(launched.phase, ClientPhase::UNKNOWN);
    // Its first events are attributed to it without naming the server.
    EXPECT_TRUE(ingest({EVT_TRANSPORT_CONNECTED, 77, 301}));
    // Until the next process list, which no longer shows it.
    tracker.set_live_processes({{10, 100.0}});
    EXPECT_EQ(tracker.bound_pids(), Pids{10});
}

// A pid in the set gives true, a bound client outside it gives false, and std::nullopt instead of
// a set gives unknown. An empty set is therefore an answer, "none", and not the same as no answer.
TEST_F(TrackerTest, ConnectionAndDialogFlags) {
    tracker.set_live_processes({{10, 100.0}, {20, 100.0}, {30, 100.0}});
    ASSERT_TRUE(ingest({EVT_CONNECTING, 10, 101, "srv01"}));
    ASSERT_TRUE(ingest({EVT_CONNECTING, 20, 101, "srv01"}));
    ASSERT_FALSE(ingest({EVT_CONNECTING, 30, 101, "other"}));

    tracker.set_tcp_established(std::set<std::int64_t>{10, 30});
    tracker.set_error_dialogs(std::set<std::int64_t>{});
    auto clients = tracker.clients();
    EXPECT_EQ(clients[0].tcp_established, true);
    EXPECT_EQ(clients[1].tcp_established, false);
    EXPECT_EQ(clients[0].error_dialog, false);

    tracker.set_tcp_established(std::nullopt);
    clients = tracker.clients();
    EXPECT_EQ(clients[0].tcp_established, std::nullopt);
    EXPECT_EQ(clients[1].tcp_established, std::nullopt);
    EXPECT_EQ(clients[0].error_dialog, false); // untouched between calls

    // Not bound: the flag is left alone, so it shows up unset once the process is bound.
    tracker.bind_launched(30, 100.0, "srv01");
    EXPECT_EQ(tracker.clients()[2].tcp_established, std::nullopt);
}

TEST_F(TrackerTest, ClientsAreCopies) {
    tracker.set_live_processes({{10, 100.0}});
    connect(10, 101);
    auto clients = tracker.clients();
    clients[0].phase = ClientPhase::DISCONNECTED;
    EXPECT_EQ(tracker.clients()[0].phase, ClientPhase::CONNECTED);
}

// The doubled pid keeps its place before 20 but takes the last time, 103. The event at 100.5 is
// then 2.5 s too early and is refused, although it would pass against 100.
TEST_F(TrackerTest, DuplicateLiveIdKeepsFirstPlaceAndLastTime) {
    tracker.set_live_processes({{10, 100.0}, {20, 100.0}, {10, 103.0}});
    EXPECT_EQ(tracker.unbound_live_pids(), (Pids{10, 20}));
    EXPECT_FALSE(ingest({EVT_CONNECTING, 10, 100.5, "srv01"}));
}

// A server of several names, told apart by port where something shows it: the profile's host
// "localhost" on 3389, whose client logs on by name and whose 1102 names the address reached.
TEST(TrackerNames, MultiTransportAddressesPortsAndGuids) {
    const std::string guid = "29A7892D-8743-4A3F-85E3-06FE9D7977B4";
    // One scenario for pids 10 and 20. A pid expected in neither bound nor unbound is one the
    // tracker has tied to another server or another port.
    struct Case {
        std::string what;
        std::set<std::string> resolved;
        std::vector<Ev> events;
        std::set<std::int64_t> other_port;
        Pids bound;
        Pids unbound;
    };
    const std::vector<Case> cases{
        {"a 1102 keeps the process's binding",
         {},
         {{EVT_CONNECTING, 10, 101, "LocalHost"},
          {EVT_MULTI_TRANSPORT_INIT, 10, 102, "127.0.0.1"},
          {EVT_SESSION_CONNECTED, 10, 103}},
         {},
         {10},
         {20}},
        {"a 1102 keeps the activity's binding",
         {},
         {{EVT_CONNECTING, 10, 101, "localhost:3389", "a"},
          {EVT_MULTI_TRANSPORT_INIT, 20, 102, "10.0.0.7", "a"}},
         {},
         {10, 20},
         {}},
        {"its address names the server from then on",
         {},
         {{EVT_CONNECTING, 10, 101, "localhost", "a"},
          {EVT_MULTI_TRANSPORT_INIT, 10, 102, "10.0.0.7", "a"},
          {EVT_CONNECTING, 20, 103, "10.0.0.7:3389", "b"}},
         {},
         {10, 20},
         {}},
        {"a 1102 alone names the server by a resolved address",
         {"127.0.0.1", "::1"},
         {{EVT_MULTI_TRANSPORT_INIT, 10, 102, "127.0.0.1", "a"},
          {EVT_SESSION_CONNECTED, 10, 103, std::nullopt, "a"}},
         {},
         {10},
         {20}},
        {"a 1102 alone of an unknown address is another server's",
         {"127.0.0.1"},
         {{EVT_MULTI_TRANSPORT_INIT, 10, 102, "10.9.9.9"}},
         {},
         {},
         {20}},
        {"a 1102 carries no port: whatever the address, the port of the 1024 holds",
         {"127.0.0.1"},
         {{EVT_CONNECTING, 10, 101, "localhost:3390"},
          {EVT_MULTI_TRANSPORT_INIT, 10, 102, "127.0.0.1"},
          {EVT_CONNECTING, 20, 101, "localhost:3389"},
          {EVT_MULTI_TRANSPORT_INIT, 20, 102, "127.0.0.1"}},
         {},
         {20},
         {}},
        {"without a port the connection decides",
         {},
         {{EVT_CONNECTING, 10, 101, "localhost"}, {EVT_CONNECTING, 20, 101, "localhost"}},
         {20},
         {10},
         {}},
        {"a bare GUID names no server",
         {},
         {{EVT_CONNECTING, 10, 101, "localhost", "a"},
          {EVT_CONNECTING, 10, 102, guid, "b"},
          {EVT_DISCONNECTED, 10, 103, "2308", "b"},
          {EVT_CONNECTING, 20, 101, "{" + guid + "}"}},
         {},
         {10},
         {20}},
    };
    // A new tracker for each case, or an address learned from one case's 1102 would name the
    // server in the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectionTracker tracker({"localhost"}, 3389);
        tracker.set_resolved_names(c.resolved);
        tracker.set_live_processes({{10, 100.0}, {20, 100.0}});
        for (const auto& e : c.events) {
            tracker.ingest(make(e));
        }
        // Where this is {20}, both pids named the host without a port, and this call alone takes
        // 20 off the bound list.
        tracker.set_other_port(c.other_port);
        EXPECT_EQ(tracker.bound_pids(), c.bound);
        EXPECT_EQ(tracker.unbound_live_pids(), c.unbound);
    }
}

// open_port_pids gives the bound clients whose names left the port open. Once pid 10 is known to
// be connected elsewhere, more names without a port do not bring it back; "localhost:3389" does,
// because it settles the port.
TEST(TrackerNames, AConnectionElsewhereLastsUntilANameWithThisPort) {
    ConnectionTracker tracker({"localhost"}, 3389);
    tracker.set_live_processes({{10, 100.0}});
    EXPECT_TRUE(tracker.ingest(make({EVT_CONNECTING, 10, 101, "localhost"})));
    EXPECT_EQ(tracker.open_port_pids(), Pids{10});
    tracker.set_other_port({10});
    EXPECT_TRUE(tracker.open_port_pids().empty());
    // Its own reconnection attempts name the host without a port again: still another server's.
    EXPECT_FALSE(tracker.ingest(make({EVT_CONNECTING, 10, 102, "localhost"})));
    EXPECT_FALSE(tracker.ingest(make({EVT_DISCONNECTED, 10, 103, "2308"})));
    EXPECT_TRUE(tracker.ingest(make({EVT_CONNECTING, 10, 104, "localhost:3389"})));
    EXPECT_EQ(tracker.bound_pids(), Pids{10});
    EXPECT_TRUE(tracker.open_port_pids().empty()); // its port is known now
}

TEST(TrackerNames, ResolvedNamesAreReplacedOnlyByAnAnswer) {
    ConnectionTracker tracker({"localhost"}, 3389);
    tracker.set_resolved_names({"127.0.0.1"});
    tracker.set_resolved_names({});
    tracker.set_live_processes({{10, 100.0}});
    EXPECT_TRUE(tracker.ingest(make({EVT_MULTI_TRANSPORT_INIT, 10, 101, "127.0.0.1"})));
    tracker.set_resolved_names({"127.0.0.2"});
    EXPECT_TRUE(tracker.bound_pids().empty());
}

} // namespace
} // namespace halvex
