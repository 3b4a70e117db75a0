#pragma once

#include "platform/result.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The registry under HKEY_CURRENT_USER, shaped like RegOpenKeyExW, RegCreateKeyExW,
// RegQueryValueExW, RegSetValueExW and RegDeleteValueW, with their error codes
// (FILE_NOT_FOUND for a missing key or value, ACCESS_DENIED for a write through a read handle).
namespace halvex::platform {

inline constexpr std::uint32_t REG_TYPE_SZ = 1;     // REG_SZ: UTF-8 text at this boundary
inline constexpr std::uint32_t REG_TYPE_BINARY = 3; // REG_BINARY

enum class RegAccess { READ, WRITE, READ_WRITE };
std::string_view to_text(RegAccess value);

// An open key (an HKEY); closed on destruction.
class RegKey {
public:
    struct Impl;
    explicit RegKey(std::unique_ptr<Impl> impl);
    RegKey(RegKey&&) noexcept;
    RegKey& operator=(RegKey&&) noexcept;
    ~RegKey();

    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// A value as stored: REG_SZ data is the UTF-8 text without a terminator (the Windows backend
// converts from and to UTF-16); other types carry their bytes unchanged.
struct RegValue {
    std::uint32_t type = REG_TYPE_BINARY;
    std::vector<std::uint8_t> data;

    static RegValue text(std::string_view value);
    static RegValue binary(std::vector<std::uint8_t> bytes);
    // The data as text (meaningful for REG_SZ).
    std::string as_text() const;

    bool operator==(const RegValue&) const = default;
};

// RegOpenKeyExW(HKEY_CURRENT_USER, subkey); `subkey` uses backslashes, names ignore case.
Result<RegKey> reg_open_key(const std::string& subkey, RegAccess access);

// RegCreateKeyExW(HKEY_CURRENT_USER, subkey): opens the key, creating it and its parents first.
Result<RegKey> reg_create_key(const std::string& subkey, RegAccess access);

// RegQueryValueExW; the empty name is the key's default value.
Result<RegValue> reg_query_value(const RegKey& key, const std::string& name);

// RegSetValueExW, replacing any earlier value of that name.
ErrorCode reg_set_value(const RegKey& key, const std::string& name, const RegValue& value);

// RegDeleteValueW; FILE_NOT_FOUND when there is no such value.
ErrorCode reg_delete_value(const RegKey& key, const std::string& name);

} // namespace halvex::platform
