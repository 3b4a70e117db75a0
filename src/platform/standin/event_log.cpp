#include "platform/event_log.hpp"

#include "platform/standin/database.hpp"
#include "platform/standin/event_filter.hpp"
#include "platform/standin/root.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <sys/stat.h>

namespace halvex::platform {

// The database stays open between queries while the file at the root's path is the one it
// was opened on; a changed root, a replaced file or a failed query opens it anew.
struct EventSession::Impl {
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
            return std::nullopt;
        }
        return FileId{info.st_dev, info.st_ino};
    }
};

struct EventQuery::Impl {
    std::shared_ptr<sqlite::Connection> db;
    // The session whose connection this is, told of a failure so that it opens anew.
    EventSession::Impl* session = nullptr;
    std::string channel;
    standin::EventFilter filter;
    EvtDirection direction = EvtDirection::FORWARD;
    // The last record number handed out; the next batch continues past it.
    std::int64_t position = 0;
};

struct EventRecord::Impl {
    std::int64_t record_id = 0;
    std::string xml;
};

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

Result<EventQuery> query_in(EventSession::Impl* session, const std::string& channel,
                            const std::string& xpath, EvtDirection direction) {
    if (channel.empty()) {
        return Failure{win_error::EVT_CHANNEL_NOT_FOUND};
    }
    auto filter = standin::parse_event_filter(xpath);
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
                session->db.reset();
                session->db = std::make_shared<sqlite::Connection>(standin::open_database());
                session->path = path;
                session->file = EventSession::Impl::identify(path);
            }
            impl->db = session->db;
            impl->session = session;
        }
    } catch (const sqlite::Error& e) {
        return Failure{standin::error_code_for(e.code())};
    }
    impl->channel = channel;
    impl->filter = std::move(*filter);
    impl->direction = direction;
    impl->position =
        direction == EvtDirection::FORWARD ? 0 : std::numeric_limits<std::int64_t>::max();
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

Result<std::vector<EventRecord>> evt_next(EventQuery& query, std::size_t count) {
    if (count == 0) {
        return Failure{win_error::INVALID_PARAMETER};
    }
    auto& q = query.impl();
    const bool forward = q.direction == EvtDirection::FORWARD;
    // One lower bound only: with two, SQLite seeks the index on one of them and filters the
    // other row by row, so a forward read from position 0 behind "EventRecordID > N" walked
    // the channel from its first record. Reverse reads bound the range from both ends, which
    // the index seeks directly.
    std::int64_t start = q.position;
    const bool lower_bound = !forward && q.filter.above_record.has_value();
    if (forward && q.filter.above_record) {
        start = std::max(start, *q.filter.above_record);
    }
    std::string sql = "SELECT record_id, xml FROM event_log WHERE channel = ?1";
    sql += forward ? " AND record_id > ?2" : " AND record_id < ?2";
    if (lower_bound) {
        sql += " AND record_id > ?3";
    }
    const int first_id = lower_bound ? 4 : 3;
    if (!q.filter.event_ids.empty()) {
        sql += " AND event_id IN (";
        for (std::size_t i = 0; i < q.filter.event_ids.size(); ++i) {
            sql += (i == 0 ? "?" : ", ?") + std::to_string(first_id + static_cast<int>(i));
        }
        sql += ")";
    }
    sql += forward ? " ORDER BY record_id ASC" : " ORDER BY record_id DESC";
    sql += " LIMIT " + std::to_string(count);

    std::vector<EventRecord> records;
    try {
        auto statement = q.db->prepare(sql);
        statement.bind(1, q.channel).bind(2, start);
        if (lower_bound) {
            statement.bind(3, *q.filter.above_record);
        }
        for (std::size_t i = 0; i < q.filter.event_ids.size(); ++i) {
            statement.bind(first_id + static_cast<int>(i), q.filter.event_ids[i]);
        }
        while (statement.step()) {
            q.position = statement.column_int64(0);
            auto impl = std::make_unique<EventRecord::Impl>();
            impl->record_id = q.position;
            impl->xml = statement.column_text(1);
            records.emplace_back(std::move(impl));
        }
    } catch (const sqlite::Error& e) {
        if (q.session != nullptr && q.session->db == q.db) {
            q.session->db.reset();
        }
        return Failure{standin::error_code_for(e.code())};
    }
    return records;
}

Result<std::int64_t> evt_record_id(EventSession&, const EventRecord& record) {
    // The log's own number, whatever the stored XML says.
    return record.impl().record_id;
}

Result<std::string> evt_render_xml(const EventRecord& record) {
    // Handed back as stored, damaged or not: the reader's parser judges it.
    return record.impl().xml;
}

} // namespace halvex::platform
