#pragma once

#include "core/models.hpp"
#include "storage/database.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// What the connection was doing over a span of time, worked out from the stored phase changes.
// Pure: the caller fetches the transitions and names the span; nothing here reads a clock.
namespace halvex {

// The band's colours, one per kind of phase.
enum class DowntimeKind {
    NO_DATA,          // before the first stored phase change, or an unknown phase text
    CONNECTED,        // MONITORING
    NATIVE_RECONNECT, // NATIVE_RECONNECT_WAIT: the client's own reconnection
    RECOVERING,       // CHECKING, VERIFYING, RETRY_WAIT: Halvex at work
    WAITING_NETWORK,  // WAITING_NETWORK: network or server down
    WAITING_USER,     // AUTHENTICATION_REQUIRED, RECOVERY_FAILED
    MONITORING_OFF,   // STOPPED, PAUSED
};

inline constexpr std::size_t DOWNTIME_KIND_COUNT = 7;

DowntimeKind downtime_kind(std::optional<Phase> phase);
// The phases the dashboard's down periods are made of: the connection is lost.
bool is_down(DowntimeKind kind);

// One stretch of a single phase, clipped to the span.
struct DowntimeSegment {
    double start = 0.0;
    double end = 0.0;
    std::optional<Phase> phase; // absent for NO_DATA
    DowntimeKind kind = DowntimeKind::NO_DATA;
    bool open = false; // still going on at the span's end

    double duration() const { return end - start; }
    bool operator==(const DowntimeSegment&) const = default;
};

struct Downtime {
    double start = 0.0;
    double end = 0.0;
    std::vector<DowntimeSegment> segments; // in time order, covering [start, end] without gaps
    double down_seconds = 0.0;             // time in down phases inside the span
    int outages = 0;                       // runs of consecutive down segments that touch the span
    bool outage_open = false;              // the last run is still going on at the span's end

    bool operator==(const Downtime&) const = default;
};

// `carried_in` is the last phase change before `start` (it decides the phase at `start`);
// `changes` are the phase changes at or after `start`, in any order. Changes after `end` are
// ignored. Without a change before `start`, the span up to the first change has no data. An
// empty span (end <= start) has no segments.
Downtime compute_downtime(const std::optional<TransitionRow>& carried_in,
                          const std::vector<TransitionRow>& changes, double start, double end);

// The phase changes a span needs, read through the history's public queries.
struct SpanTransitions {
    std::optional<TransitionRow> carried_in; // the newest change before `since`
    std::vector<TransitionRow> changes;      // changes at or after `since`, oldest first
};

// About how many changes one read of the history returns while a span is fetched.
inline constexpr std::size_t SPAN_READ_ROWS = 1000;

// The newest change before `since` and the changes from `since` on, read through the history's
// time index in reads of about SPAN_READ_ROWS changes, newest first, so that the history's lock
// is never held for long.
SpanTransitions fetch_span_transitions(const Database& db, double since);

// The whole figure for a period: `since` 0 means everything, and the span then begins at the
// oldest stored change (at `now` when there is none).
Downtime downtime_since(const Database& db, double since, double now);

} // namespace halvex
