#pragma once

#include "event_table/event_filter.hpp"
#include "event_table/event_xml.hpp"
#include "sqlite/connection.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The event_log table of an event channel kept in SQLite: what the stand-in's log and the
// Windows tests' own event log both store, write and query, so that the two cannot drift.
namespace halvex::event_table {

// Creates the tables when missing. Beside the records, event_channels keeps what Windows knows
// of each channel: its maximum size (a number of records; NULL for none), up to which record
// number its oldest records were overwritten, and how often it was cleared. The trigger keeps
// the last two whoever deletes records (a writer rolling the channel over, a test clearing it),
// so that an open result set can tell it went stale.
inline constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS event_log(
  channel   TEXT    NOT NULL,
  record_id INTEGER NOT NULL,
  event_id  INTEGER NOT NULL,
  xml       TEXT    NOT NULL,
  PRIMARY KEY(channel, record_id));
CREATE TABLE IF NOT EXISTS event_channels(
  channel     TEXT    NOT NULL PRIMARY KEY,
  max_records INTEGER,
  rolled_to   INTEGER NOT NULL DEFAULT 0,
  clears      INTEGER NOT NULL DEFAULT 0);
CREATE TRIGGER IF NOT EXISTS event_log_deleted AFTER DELETE ON event_log BEGIN
  INSERT OR IGNORE INTO event_channels(channel) VALUES(OLD.channel);
  UPDATE event_channels SET clears = clears + 1, rolled_to = 0
    WHERE channel = OLD.channel
      AND NOT EXISTS(SELECT 1 FROM event_log WHERE channel = OLD.channel);
  UPDATE event_channels SET rolled_to = MAX(rolled_to, OLD.record_id)
    WHERE channel = OLD.channel
      AND EXISTS(SELECT 1 FROM event_log WHERE channel = OLD.channel);
END;
)sql";

// ERROR_EVT_QUERY_RESULT_STALE: what EvtNext fails with on a result set whose channel was
// cleared or rolled over after the query was made.
inline constexpr std::uint32_t QUERY_RESULT_STALE = 15011;

// Appends a record with the channel's next number in one transaction; `render` makes its XML
// from that number. Returns the number. Throws sqlite::Error.
std::uint64_t append_record(sqlite::Connection& db, const std::string& channel, int event_id,
                            const std::function<std::string(std::uint64_t)>& render);

// Appends the event rendered as Windows renders it. Returns its record number.
std::uint64_t append_event(sqlite::Connection& db, const EventToWrite& event);

// Sets the channel's maximum size in records (absent: unlimited). A write past it deletes the
// oldest records, as Windows overwrites them. Throws sqlite::Error.
void set_max_records(sqlite::Connection& db, const std::string& channel,
                     std::optional<std::int64_t> max_records);

// What a result set remembers of its channel when it is made, and compares at each read.
struct ChannelState {
    std::int64_t rolled_to = 0; // the highest record number overwritten
    std::int64_t clears = 0;

    bool operator==(const ChannelState&) const = default;
};
ChannelState channel_state(sqlite::Connection& db, const std::string& channel);

// Whether a result set made when the channel stood at `made` went stale now that it stands at
// `now`: as Windows documents it, the channel was cleared or rolled over (a record overwritten)
// since the result set was made.
bool result_set_stale(const ChannelState& made, const ChannelState& now);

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
