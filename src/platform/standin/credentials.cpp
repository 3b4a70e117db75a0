#include "platform/credentials.hpp"

#include "platform/standin/sqlite_db.hpp"

namespace halvex::platform {

ErrorCode cred_read(const std::string& target, std::uint32_t type) {
    try {
        standin::Database db;
        auto statement = db.prepare("SELECT 1 FROM credentials WHERE target = ?1 AND type = ?2");
        statement.bind(1, target).bind(2, static_cast<std::int64_t>(type));
        return statement.step() ? win_error::SUCCESS : win_error::NOT_FOUND;
    } catch (const standin::DbError& e) {
        return e.code();
    }
}

} // namespace halvex::platform
