#include "platform/standin/sqlite_db.hpp"

#include "platform/standin/root.hpp"

#include <filesystem>
#include <sqlite3.h>

namespace halvex::platform::standin {
namespace {

constexpr int BUSY_TIMEOUT_MS = 5000;

// NOCASE on the key columns makes lookups and uniqueness ignore ASCII case, so two spellings of a
// registry key share one row.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS event_log(
  channel   TEXT    NOT NULL,
  record_id INTEGER NOT NULL,
  event_id  INTEGER NOT NULL,
  xml       TEXT    NOT NULL,
  PRIMARY KEY(channel, record_id));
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

// With a connection, the message is that of its latest failed call, so fail must run before any
// other call on it.
[[noreturn]] void fail(sqlite3* db, int rc) {
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw DbError(error_code_for(rc), "stand-in database: " + message);
}

} // namespace

ErrorCode error_code_for(int sqlite_result) {
    // The low byte is the primary result code; extended codes add detail above it. For example,
    // 517 & 0xff is 5, SQLITE_BUSY.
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

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    const int rc =
        sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        fail(db_, rc);
    }
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

// Parameters count from 1, columns from 0. SQLITE_TRANSIENT makes SQLite copy the text, so the
// caller's buffer may go away before step.
Statement& Statement::bind(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bind_blob(int index, const std::vector<std::uint8_t>& bytes) {
    // A zero-length blob, never NULL, so that an empty value reads back as empty data.
    sqlite3_bind_zeroblob(stmt_, index, 0);
    // An empty vector may have a null data pointer, which sqlite3_bind_blob would bind as NULL, so
    // the zero-length blob stays in place.
    if (!bytes.empty()) {
        sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT);
    }
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    fail(db_, rc);
}

// Steps to the end, discarding rows; a statement that is only prepared and bound changes nothing.
void Statement::run() {
    while (step()) {
    }
}

std::int64_t Statement::column_int(int index) const {
    return sqlite3_column_int64(stmt_, index);
}

// The size is asked for after the text, because fetching the text may convert the value and change
// its length. NULL reads as an empty string.
std::string Statement::column_text(int index) const {
    const auto* text = sqlite3_column_text(stmt_, index);
    const int size = sqlite3_column_bytes(stmt_, index);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text), size);
}

std::vector<std::uint8_t> Statement::column_blob(int index) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
    const int size = sqlite3_column_bytes(stmt_, index);
    return data == nullptr ? std::vector<std::uint8_t>()
                           : std::vector<std::uint8_t>(data, data + size);
}

Database::Database() {
    const auto path = database_path();
    std::error_code ignored;
    // An error here is ignored because the open below then fails and reports it.
    std::filesystem::create_directories(path.parent_path(), ignored);
    // With NOMUTEX SQLite does not lock the connection itself, so two threads must not use one
    // Database at the same time.
    const int rc =
        sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle. It holds the message, which is copied
        // before the handle is closed.
        const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw DbError(error_code_for(rc), "stand-in database: " + message);
    }
    try {
        sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
        // Every platform call opens the file; the journal mode and the tables are set up once
        // per file (both persist), marked by the schema version in its header.
        const bool set_up = [this] {
            // The lambda's scope finalizes this statement before the journal mode is changed or
            // the connection closed.
            Statement version(db_, "PRAGMA user_version");
            return version.step() && version.column_int(0) != 0;
        }();
        if (!set_up) {
            exec("PRAGMA journal_mode=WAL");
            exec(SCHEMA);
            // Written last, so a setup that was interrupted runs again at the next open; IF NOT
            // EXISTS lets the tables already made stand.
            exec("PRAGMA user_version=1");
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the connection is closed here.
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

Database::~Database() {
    sqlite3_close(db_);
}

// sqlite3_exec needs a terminated string, which a string_view does not promise. It runs several
// statements in a row, as SCHEMA requires.
void Database::exec(std::string_view sql) {
    const std::string text(sql);
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        fail(db_, rc);
    }
}

std::int64_t Database::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}

int Database::changes() const {
    return sqlite3_changes(db_);
}

WriteTransaction::WriteTransaction(Database& db) : db_(db) {
    // IMMEDIATE takes the write lock at once, waiting up to the busy timeout, so reads inside the
    // transaction stay valid until its writes.
    db_.exec("BEGIN IMMEDIATE");
}

WriteTransaction::~WriteTransaction() {
    if (!done_) {
        try {
            db_.exec("ROLLBACK");
        } catch (...) {
            // The transaction is gone with the connection anyway.
        }
    }
}

void WriteTransaction::commit() {
    db_.exec("COMMIT");
    // Set only after COMMIT succeeds; if it throws, the destructor still attempts the rollback.
    done_ = true;
}

} // namespace halvex::platform::standin
