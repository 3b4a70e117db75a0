#pragma once

#include "event_table/event_filter.hpp"
#include "event_table/event_xml.hpp"
#include "sqlite/connection.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The event_log table of an event channel kept in SQLite: what the stand-in's log and the
// Windows tests' own event log both store, write and query, so that the two cannot drift.
namespace halvex::event_table {

// Creates the table when missing.
inline constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS event_log(
  channel   TEXT    NOT NULL,
  record_id INTEGER NOT NULL,
  event_id  INTEGER NOT NULL,
  xml       TEXT    NOT NULL,
  PRIMARY KEY(channel, record_id));
)sql";

// Appends a record with the channel's next number in one transaction; `render` makes its XML
// from that number. Returns the number. Throws sqlite::Error.
std::uint64_t append_record(sqlite::Connection& db, const std::string& channel, int event_id,
                            const std::function<std::string(std::uint64_t)>& render);

// Appends the event rendered as Windows renders it. Returns its record number.
std::uint64_t append_event(sqlite::Connection& db, const EventToWrite& event);

struct StoredRecord {
    std::int64_t record_id = 0;
    std::int64_t event_id = 0;
    std::string xml;
};

// Up to `count` records of the channel that pass the filter, past `position` in the direction
// read (above it forward, below it in reverse), in that order. Filters on the event_id and
// record_id columns only, never on the XML. Throws sqlite::Error.
std::vector<StoredRecord> select_records(sqlite::Connection& db, const std::string& channel,
                                         const EventFilter& filter, bool forward,
                                         std::int64_t position, std::size_t count);

} // namespace halvex::event_table
