#pragma once

// A small RAII wrapper of the SQLite C API, shared by the history and the stand-in's database.
// It knows nothing of paths or of either schema: callers hand it a UTF-8 file name (the
// platform layer makes that from a path) and run their own SQL.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace halvex::sqlite {

// A failed SQLite call; the message carries SQLite's own description, the code its (extended)
// result code.
class Error : public std::runtime_error {
public:
    Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

class Connection;

// One prepared statement, finalized on destruction. Values always go in as bound parameters
// (1-based indexes).
class Statement {
public:
    Statement(Connection& connection, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::string& text) {
        return bind(index, std::string_view(text));
    }
    Statement& bind_null(int index);
    template <typename T> Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind_null(index);
    }
    // Empty bytes bind a zero-length blob, never NULL, so they read back as empty data.
    Statement& bind_blob(int index, std::span<const std::uint8_t> bytes);

    // Advances to the next row; false once the statement is done.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    // Clears the state and the bindings for another run with new values.
    void reset();

    bool is_null(int column) const;
    std::int64_t column_int64(int column) const;
    double column_double(int column) const;
    std::string column_text(int column) const;
    std::vector<std::uint8_t> column_blob(int column) const;
    std::optional<std::int64_t> column_optional_int64(int column) const;
    std::optional<std::string> column_optional_text(int column) const;

private:
    void check(int rc) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// An open database connection, closed on destruction. Not safe for concurrent use: the owner
// serialises it (SQLite's own mutex is off).
class Connection {
public:
    // Opens (or creates) the file named by UTF-8 text; a busy handler waits up to
    // busy_timeout_ms for another connection's lock.
    Connection(const std::string& utf8_file, int busy_timeout_ms);
    // A path would turn silently into its native narrow form, which on Windows is not UTF-8:
    // callers convert it through the platform layer.
    Connection(const std::filesystem::path& file, int busy_timeout_ms) = delete;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Statements keep the raw handle, not the Connection, so a moved connection keeps them valid.
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;

    // Runs SQL text without parameters (schema, pragmas, transaction control).
    void exec(std::string_view sql);
    // Puts the file in WAL journal mode (it stays so). The change needs the file to itself and
    // SQLite answers "database is locked" at once, without waiting, while another connection
    // uses or sets up the file; this waits up to the busy timeout instead, like any statement.
    void use_wal_journal();
    Statement prepare(std::string_view sql) { return Statement(*this, sql); }

    // Row id of the last insert, and rows changed by the last statement, on this connection.
    std::int64_t last_insert_rowid() const;
    int changes() const;

    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
    int busy_timeout_ms_ = 0;
};

// A write transaction, rolled back unless committed.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    Connection& connection_;
    bool done_ = false;
};

} // namespace halvex::sqlite
