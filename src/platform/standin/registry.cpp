#include "platform/registry.hpp"

#include "platform/standin/database.hpp"

namespace halvex::platform {

struct RegKey::Impl {
    std::string path;
    RegAccess access = RegAccess::READ;
};

// The special members are defined in this file because destroying the unique_ptr needs the
// complete Impl.
RegKey::RegKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RegKey::RegKey(RegKey&&) noexcept = default;
RegKey& RegKey::operator=(RegKey&&) noexcept = default;
RegKey::~RegKey() = default;

namespace {

// A path of non-empty names separated by single backslashes; "" is HKEY_CURRENT_USER itself.
bool valid_path(const std::string& path) {
    if (path.empty()) {
        return true;
    }
    if (path.front() == '\\' || path.back() == '\\' || path.find("\\\\") != std::string::npos) {
        return false;
    }
    return true;
}

bool key_exists(sqlite::Connection& db, const std::string& path) {
    if (path.empty()) {
        return true;
    }
    auto statement = db.prepare("SELECT 1 FROM registry_keys WHERE key = ?1");
    statement.bind(1, path);
    return statement.step();
}

Result<RegKey> make_key(const std::string& path, RegAccess access) {
    return RegKey(std::make_unique<RegKey::Impl>(RegKey::Impl{path, access}));
}

// READ alone forbids writing and WRITE alone forbids reading; any other access value permits both.
bool can_write(const RegKey& key) {
    return key.impl().access != RegAccess::READ;
}
bool can_read(const RegKey& key) {
    return key.impl().access != RegAccess::WRITE;
}

} // namespace

Result<RegKey> reg_open_key(const std::string& subkey, RegAccess access) {
    if (!valid_path(subkey)) {
        return Failure{win_error::FILE_NOT_FOUND};
    }
    try {
        auto db = standin::open_database();
        if (!key_exists(db, subkey)) {
            return Failure{win_error::FILE_NOT_FOUND};
        }
    } catch (const sqlite::Error& e) {
        return Failure{standin::error_code_for(e.code())};
    }
    return make_key(subkey, access);
}

Result<RegKey> reg_create_key(const std::string& subkey, RegAccess access) {
    if (!valid_path(subkey)) {
        return Failure{win_error::INVALID_PARAMETER};
    }
    try {
        auto db = standin::open_database();
        sqlite::Transaction transaction(db);
        // The key and each of its parents.
        for (std::size_t end = subkey.find('\\'); !subkey.empty();
             end = subkey.find('\\', end + 1)) {
            db.prepare("INSERT OR IGNORE INTO registry_keys(key) VALUES(?1)")
                .bind(1, subkey.substr(0, end))
                .run();
            if (end == std::string::npos) {
                break;
            }
        }
        transaction.commit();
    } catch (const sqlite::Error& e) {
        return Failure{standin::error_code_for(e.code())};
    }
    return make_key(subkey, access);
}

Result<RegValue> reg_query_value(const RegKey& key, const std::string& name) {
    if (!can_read(key)) {
        return Failure{win_error::ACCESS_DENIED};
    }
    try {
        auto db = standin::open_database();
        if (!key_exists(db, key.impl().path)) {
            return Failure{win_error::KEY_DELETED};
        }
        auto statement =
            db.prepare("SELECT type, data FROM registry_values WHERE key = ?1 AND name = ?2");
        statement.bind(1, key.impl().path).bind(2, name);
        if (!statement.step()) {
            return Failure{win_error::FILE_NOT_FOUND};
        }
        return RegValue{static_cast<std::uint32_t>(statement.column_int64(0)),
                        statement.column_blob(1)};
    } catch (const sqlite::Error& e) {
        return Failure{standin::error_code_for(e.code())};
    }
}

ErrorCode reg_set_value(const RegKey& key, const std::string& name, const RegValue& value) {
    if (!can_write(key)) {
        return win_error::ACCESS_DENIED;
    }
    try {
        auto db = standin::open_database();
        sqlite::Transaction transaction(db);
        if (!key_exists(db, key.impl().path)) {
            return win_error::KEY_DELETED;
        }
        db.prepare("INSERT OR REPLACE INTO registry_values(key, name, type, data) "
                   "VALUES(?1, ?2, ?3, ?4)")
            .bind(1, key.impl().path)
            .bind(2, name)
            .bind(3, static_cast<std::int64_t>(value.type))
            .bind_blob(4, value.data)
            .run();
        transaction.commit();
        return win_error::SUCCESS;
    } catch (const sqlite::Error& e) {
        return standin::error_code_for(e.code());
    }
}

ErrorCode reg_delete_value(const RegKey& key, const std::string& name) {
    if (!can_write(key)) {
        return win_error::ACCESS_DENIED;
    }
    try {
        auto db = standin::open_database();
        db.prepare("DELETE FROM registry_values WHERE key = ?1 AND name = ?2")
            .bind(1, key.impl().path)
            .bind(2, name)
            .run();
        return db.changes() > 0 ? win_error::SUCCESS : win_error::FILE_NOT_FOUND;
    } catch (const sqlite::Error& e) {
        return standin::error_code_for(e.code());
    }
}

} // namespace halvex::platform
