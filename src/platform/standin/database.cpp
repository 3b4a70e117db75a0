#include "platform/standin/database.hpp"

#include "event_table/event_table.hpp"
#include "platform/path_text.hpp"
#include "platform/standin/root.hpp"

#include <filesystem>
#include <sqlite3.h>
#include <system_error>

namespace halvex::platform::standin {
namespace {

constexpr int BUSY_TIMEOUT_MS = 5000;

// The event channel's table comes from the event table's own schema.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS windows(
  hwnd    INTEGER PRIMARY KEY,
  pid     INTEGER NOT NULL,
  class   TEXT    NOT NULL,
  title   TEXT    NOT NULL DEFAULT '',
  visible INTEGER NOT NULL DEFAULT 1);
CREATE TABLE IF NOT EXISTS window_messages(
  id INTEGER PRIMARY KEY, hwnd INTEGER NOT NULL, msg INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS registry_keys(
  key TEXT NOT NULL COLLATE NOCASE PRIMARY KEY);
CREATE TABLE IF NOT EXISTS registry_values(
  key  TEXT    NOT NULL COLLATE NOCASE,
  name TEXT    NOT NULL COLLATE NOCASE,
  type INTEGER NOT NULL,
  data BLOB,
  PRIMARY KEY(key, name));
CREATE TABLE IF NOT EXISTS credentials(
  target TEXT    NOT NULL COLLATE NOCASE,
  type   INTEGER NOT NULL,
  PRIMARY KEY(target, type));
)sql";

} // namespace

ErrorCode error_code_for(int sqlite_result) {
    switch (sqlite_result & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return win_error::LOCK_VIOLATION;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
        return win_error::ACCESS_DENIED;
    default:
        // Unreadable, corrupt or not a database: never a code that reads as "missing".
        return win_error::FILE_CORRUPT;
    }
}

sqlite::Connection open_database() {
    const auto path = database_path();
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    sqlite::Connection db(path_to_utf8(path), BUSY_TIMEOUT_MS);
    // Every platform call opens the file; the journal mode and the tables are set up once per
    // file (both persist), marked by the schema version in its header.
    const auto set_up = [&db] {
        auto version = db.prepare("PRAGMA user_version");
        return version.step() && version.column_int64(0) != 0;
    };
    if (!set_up()) {
        // Several processes may meet a new root at once: each waits for the others' set-up.
        db.use_wal_journal();
        sqlite::Transaction transaction(db);
        if (!set_up()) {
            db.exec(event_table::SCHEMA);
            db.exec(SCHEMA);
            db.exec("PRAGMA user_version=1");
        }
        transaction.commit();
    }
    return db;
}

} // namespace halvex::platform::standin
