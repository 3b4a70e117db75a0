/*
 * Turns stored phase changes into a timeline of segments with a total of down time and a count of
 * outages. downtime_since fetches the changes from the history, settles where the span begins and
 * passes both to compute_downtime. That function sorts the changes, walks them with a cursor and
 * the phase in force, and closes one segment at each change through append. The change carried in
 * from before the span supplies the opening phase; without it the timeline opens with no data.
 */
#include "storage/downtime.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace halvex {

DowntimeKind downtime_kind(std::optional<Phase> phase) {
    if (!phase) {
        return DowntimeKind::NO_DATA;
    }
    switch (*phase) {
    case Phase::MONITORING:
        return DowntimeKind::CONNECTED;
    case Phase::NATIVE_RECONNECT_WAIT:
        return DowntimeKind::NATIVE_RECONNECT;
    case Phase::CHECKING:
    case Phase::VERIFYING:
    case Phase::RETRY_WAIT:
        return DowntimeKind::RECOVERING;
    case Phase::WAITING_NETWORK:
        return DowntimeKind::WAITING_NETWORK;
    case Phase::AUTHENTICATION_REQUIRED:
    case Phase::RECOVERY_FAILED:
        return DowntimeKind::WAITING_USER;
    case Phase::STOPPED:
    case Phase::PAUSED:
        return DowntimeKind::MONITORING_OFF;
    }
    return DowntimeKind::NO_DATA;
}

bool is_down(DowntimeKind kind) {
    switch (kind) {
    case DowntimeKind::NATIVE_RECONNECT:
    case DowntimeKind::RECOVERING:
    case DowntimeKind::WAITING_NETWORK:
    case DowntimeKind::WAITING_USER:
        return true;
    case DowntimeKind::NO_DATA:
    case DowntimeKind::CONNECTED:
    case DowntimeKind::MONITORING_OFF:
        return false;
    }
    return false;
}

namespace {

// Callers must add stretches in time order, each starting where the last ended, because a merge
// only moves the previous end. Phases are compared, not kinds, so CHECKING followed by VERIFYING
// stays two segments although both are RECOVERING.
void append(std::vector<DowntimeSegment>& segments, double start, double end,
            std::optional<Phase> phase) {
    // Drops zero-length stretches, so of several changes with one timestamp only the last leaves a
    // segment.
    if (!(end > start)) {
        return;
    }
    if (!segments.empty() && segments.back().phase == phase) {
        segments.back().end = end;
        return;
    }
    segments.push_back({start, end, phase, downtime_kind(phase), false});
}

} // namespace

Downtime compute_downtime(const std::optional<TransitionRow>& carried_in,
                          const std::vector<TransitionRow>& changes, double start, double end) {
    Downtime result;
    result.start = start;
    result.end = end;
    if (!(end > start)) {
        return result;
    }

    // Pointers avoid copying rows; they stay valid because changes is not modified here.
    std::vector<const TransitionRow*> inside;
    inside.reserve(changes.size());
    for (const auto& change : changes) {
        if (change.time >= start && change.time <= end) {
            inside.push_back(&change);
        }
    }
    // Stability matters for equal times: the change later in the input decides the phase that
    // follows.
    std::stable_sort(
        inside.begin(), inside.end(),
        [](const TransitionRow* a, const TransitionRow* b) { return a->time < b->time; });

    std::optional<Phase> current;
    if (carried_in) {
        current = phase_from_text(carried_in->new_phase);
    }
    double cursor = start;
    for (const TransitionRow* change : inside) {
        append(result.segments, cursor, change->time, current);
        cursor = std::max(cursor, change->time);
        current = phase_from_text(change->new_phase);
    }
    append(result.segments, cursor, end, current);
    if (!result.segments.empty()) {
        result.segments.back().open = true;
    }

    // Adjacent down segments count as one outage. CHECKING for 10 s, WAITING_NETWORK for 30 s,
    // MONITORING for 10 s, then RETRY_WAIT for 10 s gives 50 down seconds and 2 outages, the
    // second still open.
    bool in_outage = false;
    for (const auto& segment : result.segments) {
        if (is_down(segment.kind)) {
            result.down_seconds += segment.duration();
            if (!in_outage) {
                ++result.outages;
            }
            in_outage = true;
        } else {
            in_outage = false;
        }
    }
    result.outage_open = in_outage;
    return result;
}

SpanTransitions fetch_span_transitions(const Database& db, double since) {
    // Read backwards from the newest change in time windows sized to hold about
    // SPAN_READ_ROWS changes each, so that no single read keeps the history's lock (and the
    // engine's writes and the window's queries behind it) for long. Between windows, the last
    // change before the window says where the next one must end, which also skips empty gaps.
    std::vector<std::vector<TransitionRow>> chunks; // newest chunk first
    std::size_t total = 0;
    double window = 3600.0;
    double bound = std::numeric_limits<double>::infinity(); // the last window's start
    auto newest = db.last_transition_before(bound);
    while (newest && newest->time >= since) {
        // One representable step past the newest change, so a read that excludes its end still
        // includes that change.
        const double end = std::nextafter(newest->time, std::numeric_limits<double>::infinity());
        const double start = std::max(since, end - window);
        if (!(start < bound)) {
            break; // a change stamped at infinity
        }
        auto rows = db.transitions_between(start, end);
        const double fill = static_cast<double>(SPAN_READ_ROWS) /
                            static_cast<double>(std::max<std::size_t>(rows.size(), 1));
        // Rescales the next window by how full this one was: 4000 rows in 3600 s give a fill of
        // 0.25 and a 900 s window. The clamp limits each adjustment to a factor of eight, and the
        // floor keeps the window positive.
        window = std::max(window * std::clamp(fill, 0.125, 8.0), 1e-3);
        total += rows.size();
        chunks.push_back(std::move(rows));
        bound = start;
        newest = db.last_transition_before(start);
    }

    SpanTransitions span;
    // The lookup that ended the loop has already found the carried-in change, so no further query
    // is needed.
    if (newest && newest->time < since) {
        span.carried_in = std::move(newest);
    }
    span.changes.reserve(total);
    for (auto chunk = chunks.rbegin(); chunk != chunks.rend(); ++chunk) {
        span.changes.insert(span.changes.end(), std::make_move_iterator(chunk->begin()),
                            std::make_move_iterator(chunk->end()));
    }
    return span;
}

Downtime downtime_since(const Database& db, double since, double now) {
    auto span = fetch_span_transitions(db, since);
    double start = since;
    if (since <= 0.0) {
        // Taking the smaller value keeps start from passing now when the oldest change is stamped
        // later; the span is then empty.
        start = span.changes.empty() ? now : std::min(span.changes.front().time, now);
    }
    return compute_downtime(span.carried_in, span.changes, start, now);
}

} // namespace halvex
