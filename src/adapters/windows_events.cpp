#include "adapters/windows_events.hpp"

#include "core/log.hpp"
#include "platform/event_log.hpp"

#include <algorithm>
#include <exception>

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

std::vector<RdpEvent> WindowsRdpEventSource::_query(const std::string& xpath, bool reverse) {
    auto query = platform::evt_query(session_, channel_, xpath,
                                     reverse ? platform::EvtDirection::REVERSE
                                             : platform::EvtDirection::FORWARD)
                     .value();
    std::vector<RdpEvent> events;
    while (true) {
        const auto records = platform::evt_next(query, reverse ? 1 : READ_BATCH).value();
        if (records.empty()) {
            break;
        }
        for (const auto& record : records) {
            parse_into(record, events);
        }
        if (reverse) {
            break;
        }
    }
    return events;
}

std::int64_t WindowsRdpEventSource::newest_record_id() {
    // Normally one record is read, and only its number is rendered: no XML is made or parsed
    // on an ordinary tick.
    auto query =
        platform::evt_query(session_, channel_, "*", platform::EvtDirection::REVERSE).value();
    const auto first = platform::evt_next(query, 1).value();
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
        const auto records = platform::evt_next(query, 1).value();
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
    auto events = _query("*[System[(" + id_filter_ + ")]]");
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
    auto events = _query("*[System[(" + id_filter_ + ") and EventRecordID > " +
                         std::to_string(cursor_) + "]]");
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
