/*
 * Reads event channels from the SQLite database through a cursor. A query parses its filter, takes
 * a connection (its own, or the one its session keeps open) and notes the channel's state;
 * evt_next then hands out batches past the last record number and fails once the channel no longer
 * matches that state. Records are copies of rows, so rendering them needs no database. The read
 * faults and the hook are shared by the whole process, each behind its own mutex, and evt_next
 * consults both before it reads.
 */
#include "platform/event_log.hpp"

#include "event_table/event_table.hpp"
#include "platform/standin/database.hpp"
#include "platform/standin/hooks.hpp"
#include "platform/standin/root.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <sys/stat.h>

namespace halvex::platform {

// The database stays open between queries while the file at the root's path is the one it
// was opened on; a changed root, a replaced file or a failed query opens it anew.
struct EventSession::Impl {
    // An inode number is unique only within its device, so both are compared. While a connection
    // holds the old file open its inode cannot be reused, so a file replaced at the same path
    // always differs.
    struct FileId {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const FileId&) const = default;
    };
    std::shared_ptr<sqlite::Connection> db;
    std::filesystem::path path;
    std::optional<FileId> file;

    static std::optional<FileId> identify(const std::filesystem::path& file_path) {
        struct stat info {};
        if (::stat(file_path.c_str(), &info) != 0) {
            // A missing file compares unequal to a stored id, which makes query_in open the
            // database anew.
            return std::nullopt;
        }
        return FileId{info.st_dev, info.st_ino};
    }
};

// The cursor behind a query. Its shared_ptr keeps the connection alive even after the session has
// moved on to another one, but the session pointer owns nothing: the session's Impl must outlive
// the query.
struct EventQuery::Impl {
    std::shared_ptr<sqlite::Connection> db;
    // The session whose connection this is, told of a failure so that it opens anew.
    EventSession::Impl* session = nullptr;
    std::string channel;
    event_table::EventFilter filter;
    EvtDirection direction = EvtDirection::FORWARD;
    // The last record number handed out; the next batch continues past it.
    std::int64_t position = 0;
    // Total over all batches, so that a read fault can depend on how far the result set has been
    // read.
    std::size_t handed_out = 0;
    std::uint64_t serial = 0;
    // The channel as the query found it: a clear or a roll-over since makes it stale.
    event_table::ChannelState made;
};

struct EventRecord::Impl {
    std::int64_t record_id = 0;
    std::string xml;
};

// The special members are defined here because unique_ptr needs the complete Impl to destroy it.
EventQuery::EventQuery(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EventQuery::EventQuery(EventQuery&&) noexcept = default;
EventQuery& EventQuery::operator=(EventQuery&&) noexcept = default;
EventQuery::~EventQuery() = default;

EventSession::EventSession() : impl_(std::make_unique<Impl>()) {}
EventSession::EventSession(EventSession&&) noexcept = default;
EventSession& EventSession::operator=(EventSession&&) noexcept = default;
EventSession::~EventSession() = default;

EventRecord::EventRecord(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EventRecord::EventRecord(EventRecord&&) noexcept = default;
EventRecord& EventRecord::operator=(EventRecord&&) noexcept = default;
EventRecord::~EventRecord() = default;

namespace {

// What a test asked this process's reads to suffer (set_event_read_faults).
struct Faults {
    std::mutex mutex;
    event_table::ReadFaults faults;

    // Returns a copy, so one evt_next call works with the same faults from start to end even if
    // another thread changes them.
    event_table::ReadFaults get() {
        std::lock_guard lock(mutex);
        return faults;
    }
};

Faults& read_faults() {
    static Faults faults;
    return faults;
}

struct NextHook {
    std::mutex mutex;
    std::function<void(std::uint64_t)> hook;
    std::uint64_t queries = 0;
};

NextHook& next_hook() {
    static NextHook kept;
    return kept;
}

// Shared body of both evt_query overloads; a null session means a connection for this query alone.
// The channel name and filter are checked first, so a malformed request fails without touching the
// database.
Result<EventQuery> query_in(EventSession::Impl* session, const std::string& channel,
                            const std::string& xpath, EvtDirection direction) {
    if (channel.empty()) {
        return Failure{win_error::EVT_CHANNEL_NOT_FOUND};
    }
    auto filter = event_table::parse_event_filter(xpath);
    if (!filter) {
        return Failure{win_error::EVT_INVALID_QUERY};
    }
    auto impl = std::make_unique<EventQuery::Impl>();
    try {
        if (session == nullptr) {
            impl->db = std::make_shared<sqlite::Connection>(standin::open_database());
        } else {
            const auto path = standin::database_path();
            if (!session->db || session->path != path ||
                session->file != EventSession::Impl::identify(path)) {
                // Dropped before the new open: if that throws, the session is left without a
                // connection and the next query tries again. Queries still running keep the old
                // one through their own shared_ptr.
                session->db.reset();
                session->db = std::make_shared<sqlite::Connection>(standin::open_database());
                session->path = path;
                // Identified only after the open, which may have just created the file.
                session->file = EventSession::Impl::identify(path);
            }
            impl->db = session->db;
            impl->session = session;
        }
    } catch (const sqlite::Error& e) {
        return Failure{standin::error_code_for(e.code())};
    }
    {
        std::lock_guard lock(next_hook().mutex);
        // Numbers start at 1. A query that fails below in channel_state has still used one up.
        impl->serial = ++next_hook().queries;
    }
    impl->channel = channel;
    impl->filter = std::move(*filter);
    impl->direction = direction;
    // The position is an exclusive bound, so it starts outside all record numbers. With records 1
    // to 5 and batches of two, forward goes 0, 2, 4, 5 and backward goes from the maximum to 4, 2,
    // 1.
    impl->position =
        direction == EvtDirection::FORWARD ? 0 : std::numeric_limits<std::int64_t>::max();
    try {
        impl->made = event_table::channel_state(*impl->db, channel);
    } catch (const sqlite::Error& e) {
        if (session != nullptr) {
            session->db.reset();
        }
        return Failure{standin::error_code_for(e.code())};
    }
    return EventQuery(std::move(impl));
}

} // namespace

Result<EventQuery> evt_query(const std::string& channel, const std::string& xpath,
                             EvtDirection direction) {
    return query_in(nullptr, channel, xpath, direction);
}

Result<EventQuery> evt_query(EventSession& session, const std::string& channel,
                             const std::string& xpath, EvtDirection direction) {
    return query_in(&session.impl(), channel, xpath, direction);
}

// Gives at most `count` records. The end of the results is an empty vector, not a failure, unless
// the read faults name another code for it.
Result<std::vector<EventRecord>> evt_next(EventQuery& query, std::size_t count) {
    if (count == 0) {
        return Failure{win_error::INVALID_PARAMETER};
    }
    std::function<void(std::uint64_t)> hook;
    {
        std::lock_guard lock(next_hook().mutex);
        hook = next_hook().hook;
    }
    // Called on a copy after the lock is released, so the hook may itself call set_event_next_hook
    // without a deadlock. It runs before the read, so what it writes or clears already counts for
    // this call.
    if (hook) {
        hook(query.impl().serial);
    }
    const auto faults = read_faults().get();
    if (const auto refused = event_table::refusal(faults, count)) {
        return Failure{*refused};
    }
    auto& q = query.impl();
    const std::size_t allowed = event_table::allowed(faults, q.handed_out, count);
    if (allowed == 0) {
        return Failure{win_error::INVALID_OPERATION};
    }
    std::vector<EventRecord> records;
    try {
        const bool forward = q.direction == EvtDirection::FORWARD;
        const auto rows =
            event_table::select_records(*q.db, q.channel, q.filter, forward, q.position, allowed);
        // Judged after the read, so that a roll-over while it ran is not missed either.
        if (event_table::result_set_stale(q.made, event_table::channel_state(*q.db, q.channel))) {
            // The rows just read are dropped, and neither the position nor the count has moved.
            return Failure{win_error::EVT_QUERY_RESULT_STALE};
        }
        q.handed_out += rows.size();
        for (const auto& row : rows) {
            q.position = row.record_id;
            auto impl = std::make_unique<EventRecord::Impl>();
            impl->record_id = row.record_id;
            impl->xml = row.xml;
            records.emplace_back(std::move(impl));
        }
    } catch (const sqlite::Error& e) {
        // Only if the session still uses the failed connection; one it has opened since then
        // stays.
        if (q.session != nullptr && q.session->db == q.db) {
            q.session->db.reset();
        }
        return Failure{standin::error_code_for(e.code())};
    }
    if (records.empty() && event_table::end_of_results(faults) != win_error::NO_MORE_ITEMS) {
        return Failure{event_table::end_of_results(faults)};
    }
    return records;
}

namespace standin {

void set_event_read_faults(const event_table::ReadFaults& faults) {
    auto& kept = read_faults();
    std::lock_guard lock(kept.mutex);
    kept.faults = faults;
}

// A call to evt_next that has already copied the old hook may still run it after this returns.
void set_event_next_hook(std::function<void(std::uint64_t query)> hook) {
    std::lock_guard lock(next_hook().mutex);
    next_hook().hook = std::move(hook);
}

} // namespace standin

Result<std::int64_t> evt_record_id(EventSession&, const EventRecord& record) {
    // The log's own number, whatever the stored XML says.
    return record.impl().record_id;
}

Result<std::string> evt_render_xml(const EventRecord& record) {
    // Handed back as stored, damaged or not: the reader's parser judges it.
    return record.impl().xml;
}

} // namespace halvex::platform
