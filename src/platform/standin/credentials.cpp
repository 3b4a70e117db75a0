/*
 * Answers whether a credential exists by looking for one row with its target and type over a new
 * connection, and turns an SQLite failure into a Windows code instead of throwing it.
 */
#include "platform/credentials.hpp"

#include "platform/standin/database.hpp"

namespace halvex::platform {

ErrorCode cred_read(const std::string& target, std::uint32_t type) {
    try {
        auto db = standin::open_database();
        auto statement = db.prepare("SELECT 1 FROM credentials WHERE target = ?1 AND type = ?2");
        statement.bind(1, target).bind(2, static_cast<std::int64_t>(type));
        return statement.step() ? win_error::SUCCESS : win_error::NOT_FOUND;
    } catch (const sqlite::Error& e) {
        return standin::error_code_for(e.code());
    }
}

} // namespace halvex::platform
