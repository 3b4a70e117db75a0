/*
 * Checks how phase changes become timed segments, outage counts and down time, first on hand-made
 * rows and then on rows read back from a history file. A change sets the phase from its own time
 * until the next change, and the last change before the span supplies the phase at its start. The
 * pure computation is tested alone, so the later tests can concentrate on what the reading adds:
 * the carried-in row, time order and paging. Expected totals are written as sums of their parts,
 * so a failing one can be traced to its segments.
 */
#include "history_file.hpp"
#include "storage/downtime.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <limits>

namespace halvex {
namespace {

// Builds a row as the history stores it, with both phases as text. The fields after the phases are
// fillers that no expectation here depends on.
TransitionRow change(double time, Phase from, Phase to) {
    return {time, std::string(to_text(from)), std::string(to_text(to)), "UNKNOWN", {}, {}, {}};
}

using P = Phase;
using K = DowntimeKind;

TEST(Downtime, SegmentsAndTotalsFollowThePhaseChanges) {
    // Carried in connected; a native recovery, a pause, then an outage that Halvex ends.
    const auto before = change(50, P::STOPPED, P::MONITORING);
    // Each row's new phase opens a segment that the next row in time closes, so the input has to
    // be put in time order before segments are cut.
    const std::vector<TransitionRow> changes{
        change(300, P::VERIFYING, P::MONITORING), // out of order on purpose
        change(200, P::MONITORING, P::NATIVE_RECONNECT_WAIT),
        change(260, P::NATIVE_RECONNECT_WAIT, P::CHECKING),
        change(262, P::CHECKING, P::VERIFYING),
        change(500, P::MONITORING, P::PAUSED),
        change(600, P::PAUSED, P::MONITORING),
        change(700, P::MONITORING, P::NATIVE_RECONNECT_WAIT),
        change(720, P::NATIVE_RECONNECT_WAIT, P::WAITING_NETWORK),
        change(800, P::WAITING_NETWORK, P::AUTHENTICATION_REQUIRED),
        change(850, P::AUTHENTICATION_REQUIRED, P::MONITORING),
        change(1500, P::MONITORING, P::RETRY_WAIT), // after the span's end: ignored
    };
    // The carried-in change is at 50 but the span starts at 100, so the first segment starts at
    // 100. The change at 1500 lies past 1000 and leaves the last segment open.
    const Downtime d = compute_downtime(before, changes, 100, 1000);

    const std::vector<DowntimeSegment> expected{
        {100, 200, P::MONITORING, K::CONNECTED, false},
        {200, 260, P::NATIVE_RECONNECT_WAIT, K::NATIVE_RECONNECT, false},
        {260, 262, P::CHECKING, K::RECOVERING, false},
        {262, 300, P::VERIFYING, K::RECOVERING, false},
        {300, 500, P::MONITORING, K::CONNECTED, false},
        {500, 600, P::PAUSED, K::MONITORING_OFF, false},
        {600, 700, P::MONITORING, K::CONNECTED, false},
        {700, 720, P::NATIVE_RECONNECT_WAIT, K::NATIVE_RECONNECT, false},
        {720, 800, P::WAITING_NETWORK, K::WAITING_NETWORK, false},
        {800, 850, P::AUTHENTICATION_REQUIRED, K::WAITING_USER, false},
        {850, 1000, P::MONITORING, K::CONNECTED, true},
    };
    EXPECT_EQ(d.segments, expected);
    // First outage 200 to 300 (60 + 2 + 38), second 700 to 850 (20 + 80 + 50). The pause from 500
    // to 600 is not down time.
    EXPECT_DOUBLE_EQ(d.down_seconds, 100 + 150);
    // Adjoining down segments of different kinds are one outage: three segments from 200 to 300,
    // three from 700 to 850, two outages.
    EXPECT_EQ(d.outages, 2);
    // An open last segment is not an open outage: here the span ends connected.
    EXPECT_FALSE(d.outage_open);
}

TEST(Downtime, APeriodWithoutChangesTakesThePhaseCarriedIn) {
    // The phase began at 10, but down time counts from the span's start: 400 - 100 = 300, not 390.
    const Downtime down = compute_downtime(change(10, P::CHECKING, P::RETRY_WAIT), {}, 100, 400);
    ASSERT_EQ(down.segments.size(), 1u);
    EXPECT_EQ(down.segments[0], (DowntimeSegment{100, 400, P::RETRY_WAIT, K::RECOVERING, true}));
    EXPECT_DOUBLE_EQ(down.down_seconds, 300);
    EXPECT_EQ(down.outages, 1);
    EXPECT_TRUE(down.outage_open);

    const Downtime calm = compute_downtime(change(10, P::STOPPED, P::MONITORING), {}, 100, 400);
    EXPECT_EQ(calm.segments,
              (std::vector<DowntimeSegment>{{100, 400, P::MONITORING, K::CONNECTED, true}}));
    EXPECT_EQ(calm.outages, 0);
    EXPECT_DOUBLE_EQ(calm.down_seconds, 0);
}

TEST(Downtime, AnOutageOpenAtTheEndCountsUpToTheEnd) {
    const Downtime d = compute_downtime(change(0, P::STOPPED, P::MONITORING),
                                        {change(900, P::MONITORING, P::NATIVE_RECONNECT_WAIT),
                                         change(960, P::NATIVE_RECONNECT_WAIT, P::WAITING_NETWORK)},
                                        0, 1000);
    // Down from 900 to the span's end at 1000. The step to another kind at 960 neither splits the
    // outage nor restarts its clock.
    EXPECT_DOUBLE_EQ(d.down_seconds, 100);
    EXPECT_EQ(d.outages, 1);
    EXPECT_TRUE(d.outage_open);
    EXPECT_TRUE(d.segments.back().open);
    EXPECT_EQ(d.segments.back().kind, K::WAITING_NETWORK);
}

TEST(Downtime, BeforeTheFirstKnownChangeThereIsNoData) {
    const Downtime d =
        compute_downtime(std::nullopt, {change(300, P::STOPPED, P::MONITORING)}, 100, 400);
    // The first change names STOPPED as its old phase, yet the time before it stays without data:
    // the old phase is not used to fill the gap.
    EXPECT_EQ(d.segments, (std::vector<DowntimeSegment>{
                              {100, 300, std::nullopt, K::NO_DATA, false},
                              {300, 400, P::MONITORING, K::CONNECTED, true},
                          }));
    EXPECT_EQ(d.outages, 0);
    // A span of zero length gives no segment at all, not an empty one.
    EXPECT_TRUE(compute_downtime(std::nullopt, {}, 400, 400).segments.empty());
}

TEST(Downtime, ReadsTheSpanAndThePhaseCarriedInFromTheHistory) {
    test::HistoryFile history;
    std::vector<std::pair<double, Phase>> changes;
    for (int i = 0; i < 1500; ++i) {
        // Times run from 1000 to 15990 in steps of 10; odd entries are down, even ones connected.
        changes.emplace_back(1000 + i * 10, i % 2 == 1 ? P::RETRY_WAIT : P::MONITORING);
    }
    history.phase_changes(changes, P::STOPPED);
    // Written late (another process, a clock set back): insertion order is not time order.
    history.phase_change(500, P::STOPPED, P::PAUSED);
    // Falls at 3505, between the connected entry at 3500 and the down entry at 3510.
    history.phase_change(1000 + 250 * 10 + 5, P::MONITORING, P::CHECKING);

    // Starts at 3005, between entries 200 and 201, so entry 200 at 3000 is the one carried in.
    const auto span = fetch_span_transitions(history.db(), 1000 + 200 * 10 + 5);
    ASSERT_TRUE(span.carried_in);
    EXPECT_DOUBLE_EQ(span.carried_in->time, 1000 + 200 * 10);
    // Entries 201 to 1499 are 1299 rows, and the late one at 3505 makes 1300.
    ASSERT_EQ(span.changes.size(), 1300u);
    EXPECT_DOUBLE_EQ(span.changes.front().time, 1000 + 201 * 10);
    EXPECT_DOUBLE_EQ(span.changes.back().time, 1000 + 1499 * 10);
    EXPECT_TRUE(std::is_sorted(
        span.changes.begin(), span.changes.end(),
        [](const TransitionRow& a, const TransitionRow& b) { return a.time < b.time; }));

    // Everything: the span begins at the oldest change; the late CHECKING lengthens an outage.
    const Downtime all = downtime_since(history.db(), 0.0, 20000);
    // Asked since 0.0, the span starts at the oldest row by time, which was not the first one
    // written.
    EXPECT_DOUBLE_EQ(all.start, 500);
    EXPECT_EQ(all.segments.front().kind, K::MONITORING_OFF);
    // One outage for each of the 750 odd entries. The late row at 3505 runs straight into the one
    // at 3510 and adds none.
    EXPECT_EQ(all.outages, 750);
    EXPECT_TRUE(all.outage_open);
    // 749 closed outages of 10 seconds, 5 more from the late row, and the last one open from 15990
    // to 20000: 7490 + 5 + 4010 = 11505.
    EXPECT_DOUBLE_EQ(all.down_seconds, 749 * 10 + 5 + (20000 - (1000 + 1499 * 10)));
}

// The span is read in windows: a burst larger than one read at a single time, long empty gaps
// and late writes must come out exactly as one plain read of the range gives them.
TEST(Downtime, ReadingInWindowsMissesAndRepeatsNothing) {
    test::HistoryFile history;
    std::vector<std::pair<double, Phase>> changes;
    // More rows at one single time than two reads can hold, so a reader that moved on by time
    // alone would skip or repeat some.
    for (int i = 0; i < 2 * static_cast<int>(SPAN_READ_ROWS) + 10; ++i) {
        changes.emplace_back(5000.0, i % 2 == 0 ? P::CHECKING : P::VERIFYING); // one burst
    }
    for (int i = 0; i < 3000; ++i) {
        changes.emplace_back(10'000.0 + i * 0.25, i % 3 == 0 ? P::RETRY_WAIT : P::MONITORING);
    }
    changes.emplace_back(1e9, P::PAUSED); // after a long silence
    history.phase_changes(changes, P::STOPPED);
    history.phase_change(7.0, P::STOPPED, P::MONITORING); // written last, oldest by time

    const auto times_and_phases = [](const std::vector<TransitionRow>& rows) {
        std::vector<std::pair<double, std::string>> seen;
        for (const auto& row : rows) {
            seen.emplace_back(row.time, row.new_phase);
        }
        return seen;
    };
    // Starts before all rows, on the oldest, on the burst, just after it, inside the dense run
    // (10100 is exactly entry 400), on the last row and past it.
    for (const double since : {0.0, 7.0, 5000.0, 5000.5, 10'100.0, 1e9, 2e9}) {
        const auto span = fetch_span_transitions(history.db(), since);
        const auto plain =
            history.db().transitions_between(since, std::numeric_limits<double>::infinity());
        EXPECT_EQ(times_and_phases(span.changes), times_and_phases(plain)) << since;
        // A row lying exactly on the start must not be both carried in and listed, so both reads
        // have to draw that border alike.
        EXPECT_EQ(span.carried_in, history.db().last_transition_before(since)) << since;
    }
}

TEST(Downtime, AClearedHistoryShowsNoDataAndNoOutage) {
    test::HistoryFile history;
    history.phase_change(100, P::MONITORING, P::NATIVE_RECONNECT_WAIT);
    history.db().clear_history();

    const Downtime day = downtime_since(history.db(), 1000, 1000 + 86400);
    EXPECT_EQ(day.segments,
              (std::vector<DowntimeSegment>{{1000, 1000 + 86400, std::nullopt, K::NO_DATA, true}}));
    EXPECT_EQ(day.outages, 0);
    EXPECT_DOUBLE_EQ(day.down_seconds, 0);
    // With no row left there is no oldest change to start from, so asking since 0.0 yields no
    // segments, while the fixed start above yields one without data.
    EXPECT_TRUE(downtime_since(history.db(), 0.0, 5000).segments.empty());
}

} // namespace
} // namespace halvex
