#pragma once

#include "adapters/event_xml.hpp"
#include "core/engine.hpp"
#include "core/models.hpp"
#include "core/rdp_events.hpp"
#include "platform/event_log.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvex {

// Reads the client's operational event channel by polling with a cursor on the record number:
// a missed poll loses nothing, because the next one reads everything above the cursor. Not
// safe for concurrent use; each user keeps its own instance.
class WindowsRdpEventSource final : public EventSource {
public:
    // Event handles asked for per EvtNext call when reading forward.
    static constexpr std::size_t READ_BATCH = 64;

    // Touches no system facility.
    explicit WindowsRdpEventSource(std::string channel = std::string(CHANNEL),
                                   const std::vector<int>& event_ids = {RELEVANT_EVENT_IDS.begin(),
                                                                        RELEVANT_EVENT_IDS.end()});

    // Every relevant record, oldest first; leaves the cursor at the channel's newest record.
    std::vector<RdpEvent> read_all() override;
    // Relevant records above the cursor in ascending record order; advances the cursor. A
    // channel whose newest record fell below the cursor was cleared or wrapped: the cursor
    // starts again at 0.
    std::vector<RdpEvent> read_new() override;
    // The newest record number of any event id; 0 when the channel yields no readable record.
    std::int64_t newest_record_id();

    const std::string& channel() const { return channel_; }
    // "EventID=1024 or EventID=1025 or …" in the order of the ids given.
    const std::string& id_filter() const { return id_filter_; }
    // The highest record number delivered or skipped.
    std::int64_t cursor() const { return cursor_; }

    // Records asked for per EvtNext call now: READ_BATCH, halved each time the log refuses a
    // batch as too large (RPC_S_INVALID_BOUND), down to 1.
    std::size_t batch() const { return batch_; }

private:
    // What one forward read found.
    struct Read {
        std::vector<RdpEvent> events;
        // The highest record number read past (parsed or not), or the start when none.
        std::int64_t last = 0;
        // Ended by ERROR_INVALID_OPERATION: the end, or given up part-way.
        bool cut_short = false;
        // The channel was cleared under the read, which began again at its start.
        bool restarted = false;
    };

    // The relevant records in the channel's order, above `above` when given, read forward to
    // the end of the results. A result set that goes stale (the channel cleared or rolled
    // over) is made again from the last record read.
    Read _query(std::optional<std::int64_t> above);
    std::int64_t _newest_record_id();
    std::int64_t _cursor_after(const Read& read, std::int64_t newest) const;

    std::string channel_;
    std::string id_filter_;
    // Kept for the source's life: a tick's queries do not open the log anew.
    platform::EventSession session_;
    std::int64_t cursor_ = 0;
    std::size_t batch_ = READ_BATCH;
};

} // namespace halvex
