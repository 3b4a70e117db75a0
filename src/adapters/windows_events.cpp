#include "adapters/windows_events.hpp"

#include "core/log.hpp"
#include "platform/event_log.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace halvex {

namespace {

// Built at first use, so it does not depend on the order in which static objects of other files
// are set up.
const Logger& log() {
    static const Logger logger("halvex.adapters.windows_events");
    return logger;
}

// One record rendered and parsed; a record that cannot be is logged and left out. Returns its
// record number, when known.
std::optional<std::int64_t> parse_into(platform::EventSession& session,
                                       const platform::EventRecord& record,
                                       std::vector<RdpEvent>& out) {
    try {
        out.push_back(parse_event_xml(platform::evt_render_xml(record).value()));
        return out.back().record_id;
    } catch (const std::exception& error) {
        log().error("failed to parse RDP client event\n{}", error.what());
    }
    // Its number is still read past: a read that starts again does not meet it twice.
    if (const auto id = platform::evt_record_id(session, record)) {
        return id.value();
    }
    return std::nullopt;
}

// The log was cleared or rolled over under the result set: it has to be made again.
bool is_stale(platform::ErrorCode error) {
    return error == platform::win_error::EVT_QUERY_RESULT_STALE ||
           error == platform::win_error::EVT_QUERY_RESULT_STALE_INVALID;
}

// A channel that rolls over faster than it can be read is read again this many times in a row
// before the failure goes to the caller (the next tick tries again).
constexpr int MAX_STALE_READS = 16;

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

WindowsRdpEventSource::Read WindowsRdpEventSource::_query(std::optional<std::int64_t> above) {
    Read read;
    read.last = above.value_or(0);
    int stale_reads = 0;
    while (true) {
        std::string xpath = "*[System[(" + id_filter_ + ")";
        if (read.last > 0) {
            xpath += " and EventRecordID > " + std::to_string(read.last);
        }
        xpath += "]]";
        std::optional<platform::EventQuery> query =
            platform::evt_query(session_, channel_, xpath, platform::EvtDirection::FORWARD).value();
        std::optional<platform::ErrorCode> again;
        while (!again) {
            auto records = platform::evt_next(*query, batch_);
            if (!records) {
                const auto error = records.error();
                if (error == platform::win_error::RPC_INVALID_BOUND && batch_ > 1) {
                    // The log will not hand out a batch this large: read on with half as many,
                    // for the rest of this source's life.
                    batch_ /= 2;
                    log().warning("RDP client log refused a batch as too large; reading {} at a "
                                  "time",
                                  batch_);
                    again = error;
                    break;
                }
                if (error == platform::win_error::INVALID_OPERATION) {
                    // Windows sometimes ends a result set this way instead of with no more items,
                    // and sometimes gives up on it part-way: only the caller can tell which.
                    read.cut_short = true;
                    return read;
                }
                if (is_stale(error) && ++stale_reads <= MAX_STALE_READS) {
                    again = error;
                    break;
                }
                records.value(); // any other failure reaches the caller
            }
            auto batch = std::move(records).value();
            if (batch.empty()) {
                return read;
            }
            for (const auto& record : batch) {
                if (const auto id = parse_into(session_, record, read.events)) {
                    read.last = std::max(read.last, *id);
                }
            }
            stale_reads = 0; // it got on: only a read that keeps going stale gives up
        }
        if (!is_stale(*again)) {
            continue;
        }
        // Made again from the last record read; a channel that no longer reaches that far was
        // cleared, and is read from its start.
        query.reset();
        const std::int64_t newest = newest_record_id();
        if (newest < read.last) {
            log().warning("RDP client log was cleared under a read (newest {} < record {}); "
                          "reading it from the start",
                          newest, read.last);
            read.last = 0;
            read.restarted = true;
        } else {
            log().info("RDP client log rolled over under a read (error {}); reading on past "
                       "record {}",
                       *again, read.last);
        }
    }
}

std::int64_t WindowsRdpEventSource::newest_record_id() {
    for (int stale_reads = 0;; ++stale_reads) {
        try {
            return _newest_record_id();
        } catch (const platform::PlatformError& error) {
            if (!is_stale(error.code()) || stale_reads >= MAX_STALE_READS) {
                throw;
            }
            log().info("RDP client log changed under a read of its newest record (error {}); "
                       "reading it again",
                       error.code());
        }
    }
}

std::int64_t WindowsRdpEventSource::_newest_record_id() {
    // Normally one record is read, and only its number is rendered: no XML is made or parsed
    // on an ordinary tick.
    auto query =
        platform::evt_query(session_, channel_, "*", platform::EvtDirection::REVERSE).value();
    const auto next = [&query]() -> std::vector<platform::EventRecord> {
        auto records = platform::evt_next(query, 1);
        if (!records && records.error() == platform::win_error::INVALID_OPERATION) {
            return {}; // the end, as Windows sometimes says it
        }
        return std::move(records).value();
    };
    const auto first = next();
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
    parse_into(session_, first.front(), newest);
    while (newest.empty()) {
        const auto records = next();
        if (records.empty()) {
            return 0;
        }
        for (const auto& record : records) {
            parse_into(session_, record, newest);
        }
    }
    return newest.front().record_id;
}

std::int64_t WindowsRdpEventSource::_cursor_after(const Read& read, std::int64_t newest) const {
    if (read.restarted) {
        return read.last; // the channel was cleared under the read: `newest` was the old one's
    }
    if (read.cut_short && read.last < newest) {
        // Given up part-way: the rest is read on the next call.
        return std::max(cursor_, read.last);
    }
    return std::max({cursor_, newest, read.last});
}

std::vector<RdpEvent> WindowsRdpEventSource::read_all() {
    // The newest number first: a record written while the channel is read is above it, and is
    // read now or by the next read_new, never skipped.
    const std::int64_t newest = newest_record_id();
    auto read = _query(std::nullopt);
    cursor_ = _cursor_after(read, newest);
    return std::move(read.events);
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
    auto read = _query(cursor_);
    cursor_ = _cursor_after(read, newest);
    auto events = std::move(read.events);
    std::stable_sort(events.begin(), events.end(), [](const RdpEvent& a, const RdpEvent& b) {
        return a.record_id < b.record_id;
    });
    return events;
}

} // namespace halvex
