/*
 * Keeps numbered event records per channel in SQLite and reads them back in pages. Appending
 * numbers a record and trims the channel to its maximum; the trims fire the schema's delete
 * trigger, which updates the counters that channel_state reads. A reader takes that state when it
 * makes a result set and compares it later to learn whether records were removed.
 */
#include "event_table/event_table.hpp"

#include <algorithm>

namespace halvex::event_table {

std::uint64_t append_record(sqlite::Connection& db, const std::string& channel, int event_id,
                            const std::function<std::string(std::uint64_t)>& render) {
    sqlite::Transaction transaction(db);
    // An empty channel gives 1, so numbering starts over after a clear. Reading the maximum and
    // inserting share the transaction because channel and number form the primary key.
    auto next =
        db.prepare("SELECT COALESCE(MAX(record_id), 0) + 1 FROM event_log WHERE channel = ?1");
    next.bind(1, channel);
    next.step();
    const auto record_id = static_cast<std::uint64_t>(next.column_int64(0));
    db.prepare("INSERT INTO event_log(channel, record_id, event_id, xml) VALUES(?1, ?2, ?3, ?4)")
        .bind(1, channel)
        .bind(2, static_cast<std::int64_t>(record_id))
        .bind(3, event_id)
        .bind(4, render(record_id))
        .run();
    // Past the channel's maximum size the oldest records go, as Windows overwrites them.
    auto limit = db.prepare("SELECT max_records FROM event_channels WHERE channel = ?1 AND "
                            "max_records > 0");
    limit.bind(1, channel);
    if (limit.step()) {
        // With a maximum of 3, writing record 10 deletes up to 7 and leaves 8, 9 and 10. While the
        // channel is below its maximum the bound is zero or negative and nothing matches.
        db.prepare("DELETE FROM event_log WHERE channel = ?1 AND record_id <= ?2")
            .bind(1, channel)
            .bind(2, static_cast<std::int64_t>(record_id) - limit.column_int64(0))
            .run();
    }
    transaction.commit();
    return record_id;
}

// The XML contains the record number, which is known only inside the transaction, so rendering is
// passed in as a callback.
std::uint64_t append_event(sqlite::Connection& db, const EventToWrite& event) {
    return append_record(db, event.channel, event.event_id, [&event](std::uint64_t record_id) {
        return render_event_xml(event, record_id);
    });
}

// The upsert changes max_records alone, keeping the counters of an existing row. Lowering the
// maximum deletes nothing until the next append.
void set_max_records(sqlite::Connection& db, const std::string& channel,
                     std::optional<std::int64_t> max_records) {
    auto statement = db.prepare("INSERT INTO event_channels(channel, max_records) VALUES(?1, ?2) "
                                "ON CONFLICT(channel) DO UPDATE SET max_records = ?2");
    statement.bind(1, channel);
    if (max_records) {
        statement.bind(2, *max_records);
    } else {
        statement.bind_null(2);
    }
    statement.run();
}

ChannelState channel_state(sqlite::Connection& db, const std::string& channel) {
    auto statement = db.prepare("SELECT rolled_to, clears FROM event_channels WHERE channel = ?1");
    statement.bind(1, channel);
    // A channel without a row reads as zeros, the same as the column defaults, so creating the row
    // later does not make a result set stale.
    if (!statement.step()) {
        return {};
    }
    return {statement.column_int64(0), statement.column_int64(1)};
}

// A clear resets rolled_to to 0, so going from 7 to 0 would go unnoticed without comparing clears.
bool result_set_stale(const ChannelState& made, const ChannelState& now) {
    return now.clears != made.clears || now.rolled_to > made.rolled_to;
}

std::vector<StoredRecord> select_records(sqlite::Connection& db, const std::string& channel,
                                         const EventFilter& filter, bool forward,
                                         std::int64_t position, std::size_t count) {
    // One lower bound only: with two, SQLite seeks the index on one of them and filters the
    // other row by row, so a forward read from position 0 behind "EventRecordID > N" walked
    // the channel from its first record. Reverse reads bound the range from both ends, which
    // the index seeks directly.
    std::int64_t start = position;
    const bool lower_bound = !forward && filter.above_record.has_value();
    if (forward && filter.above_record) {
        start = std::max(start, *filter.above_record);
    }
    std::string sql = "SELECT record_id, event_id, xml FROM event_log WHERE channel = ?1";
    sql += forward ? " AND record_id > ?2" : " AND record_id < ?2";
    if (lower_bound) {
        sql += " AND record_id > ?3";
    }
    // Parameter numbers must match the binds below: two ids take ?3 and ?4, or ?4 and ?5 when the
    // reverse lower bound holds ?3.
    const int first_id = lower_bound ? 4 : 3;
    // An empty list means every id, whereas an empty IN () would match no row.
    if (!filter.event_ids.empty()) {
        sql += " AND event_id IN (";
        for (std::size_t i = 0; i < filter.event_ids.size(); ++i) {
            sql += (i == 0 ? "?" : ", ?") + std::to_string(first_id + static_cast<int>(i));
        }
        sql += ")";
    }
    sql += forward ? " ORDER BY record_id ASC" : " ORDER BY record_id DESC";
    sql += " LIMIT " + std::to_string(count);

    auto statement = db.prepare(sql);
    statement.bind(1, channel).bind(2, start);
    if (lower_bound) {
        statement.bind(3, *filter.above_record);
    }
    for (std::size_t i = 0; i < filter.event_ids.size(); ++i) {
        statement.bind(first_id + static_cast<int>(i), filter.event_ids[i]);
    }
    std::vector<StoredRecord> records;
    while (statement.step()) {
        records.push_back(
            {statement.column_int64(0), statement.column_int64(1), statement.column_text(2)});
    }
    return records;
}

} // namespace halvex::event_table
