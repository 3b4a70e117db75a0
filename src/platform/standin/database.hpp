#pragma once

#include "platform/result.hpp"
#include "sqlite/connection.hpp"

// The stand-in's per-user Windows state (event channel, windows, registry, credentials) in
// <root>/standin.db, shared by every process of the user through SQLite.
namespace halvex::platform::standin {

// A connection to the current root's database: WAL journal, a busy timeout of 5 s, the tables
// created when missing. Throws sqlite::Error when it cannot be used.
sqlite::Connection open_database();

// The Windows code the calls report for an SQLite result code.
ErrorCode error_code_for(int sqlite_result);

} // namespace halvex::platform::standin
