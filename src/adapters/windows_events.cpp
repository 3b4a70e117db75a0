#include "adapters/windows_events.hpp"

#include "core/log.hpp"
#include "platform/event_log.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace halvex {

namespace {

const Logger& log() {
    static const Logger logger("halvex.adapters.windows_events");
    return logger;
}

// One record rendered and parsed; a record that cannot be is logged and left out.
void parse_into(const platform::EventRecord& record, std::vector<RdpEvent>& out) {
    try {
        out.push_back(parse_event_xml(platform::evt_render_xml(record).value()));
    } catch (const std::exception& error) {
        log().error("failed to parse RDP client event\n{}", error.what());
    }
}

// EvtNext for up to `count` records; an empty list at the end of the results, whether the log
// says so with ERROR_NO_MORE_ITEMS or, as Windows sometimes does, with ERROR_INVALID_OPERATION
// and nothing returned.
std::vector<platform::EventRecord> next_or_end(platform::EventQuery& query, std::size_t count) {
    auto records = platform::evt_next(query, count);
    if (!records && records.error() == platform::win_error::INVALID_OPERATION) {
        return {};
    }
    return std::move(records).value();
}

} // namespace

WindowsRdpEventSource::WindowsRdpEventSource(std::string channel, const std::vector<int>& event_ids)
    : channel_(std::move(channel)) {
    for (std::size_t i = 0; i < event_ids.size(); ++i) {
        if (i > 0) {
            id_filter_ += " or ";
        }
        id_filter_ += "EventID=" + std::to_string(event_ids[i]);
    }
}

std::vector<RdpEvent> WindowsRdpEventSource::_query(std::optional<std::int64_t> above) {
    std::vector<RdpEvent> events;
    std::optional<std::int64_t> from = above;
    while (true) {
        std::string xpath = "*[System[(" + id_filter_ + ")";
        if (from) {
            xpath += " and EventRecordID > " + std::to_string(*from);
        }
        xpath += "]]";
        auto query =
            platform::evt_query(session_, channel_, xpath, platform::EvtDirection::FORWARD).value();
        // The last record of the batch before, kept open: a read that has to start again goes
        // on past its number, which is rendered only then.
        std::optional<platform::EventRecord> last;
        while (true) {
            auto records = platform::evt_next(query, batch_);
            if (!records && records.error() == platform::win_error::RPC_INVALID_BOUND &&
                batch_ > 1) {
                break;
            }
            if (!records && records.error() == platform::win_error::INVALID_OPERATION) {
                // Windows sometimes ends a result set this way instead of with no more items.
                return events;
            }
            auto batch = std::move(records).value();
            if (batch.empty()) {
                return events;
            }
            for (const auto& record : batch) {
                parse_into(record, events);
            }
            last = std::move(batch.back());
        }
        // The log will not hand out a batch this large: read on from the last record with half
        // as many, for the rest of this source's life.
        batch_ /= 2;
        log().warning("RDP client log refused a batch as too large; reading {} at a time", batch_);
        if (last) {
            from = platform::evt_record_id(session_, *last).value();
        }
    }
}

std::int64_t WindowsRdpEventSource::newest_record_id() {
    // Normally one record is read, and only its number is rendered: no XML is made or parsed
    // on an ordinary tick.
    auto query =
        platform::evt_query(session_, channel_, "*", platform::EvtDirection::REVERSE).value();
    const auto first = next_or_end(query, 1);
    if (first.empty()) {
        return 0;
    }
    if (const auto id = platform::evt_record_id(session_, first.front())) {
        return id.value();
    }
    // A record whose number cannot be rendered is parsed whole; a damaged one is logged and the
    // walk goes on to the next older one: answering 0 for it would pass for a cleared log, and
    // every tick would then deliver the whole history again.
    std::vector<RdpEvent> newest;
    parse_into(first.front(), newest);
    while (newest.empty()) {
        const auto records = next_or_end(query, 1);
        if (records.empty()) {
            return 0;
        }
        for (const auto& record : records) {
            parse_into(record, newest);
        }
    }
    return newest.front().record_id;
}

std::vector<RdpEvent> WindowsRdpEventSource::read_all() {
    auto events = _query(std::nullopt);
    const std::int64_t newest = newest_record_id();
    std::int64_t cursor = std::max(cursor_, newest);
    for (const auto& event : events) {
        cursor = std::max(cursor, event.record_id);
    }
    cursor_ = cursor;
    return events;
}

std::vector<RdpEvent> WindowsRdpEventSource::read_new() {
    const std::int64_t newest = newest_record_id();
    if (newest < cursor_) {
        log().warning("RDP client log was cleared or wrapped (newest {} < cursor {}); resetting "
                      "cursor",
                      newest, cursor_);
        cursor_ = 0;
    }
    if (newest == cursor_) {
        return {};
    }
    auto events = _query(cursor_);
    std::int64_t cursor = std::max(cursor_, newest);
    for (const auto& event : events) {
        cursor = std::max(cursor, event.record_id);
    }
    cursor_ = cursor;
    std::stable_sort(events.begin(), events.end(), [](const RdpEvent& a, const RdpEvent& b) {
        return a.record_id < b.record_id;
    });
    return events;
}

} // namespace halvex
