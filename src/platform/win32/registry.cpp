/*
 * Reads, writes and deletes values under HKEY_CURRENT_USER, taking and giving UTF-8 text while the
 * API calls use UTF-16. Opening or creating a key yields a RegKey that owns the HKEY and closes it
 * when destroyed; the value functions borrow that key for one call. REG_SZ data is converted to
 * plain text on reading and gets its terminator back on writing, while other types pass through as
 * raw bytes with their type number. Failures come back as Win32 error codes.
 */
#include "platform/registry.hpp"

#include "platform/win32/wide_text.hpp"
#include "platform/win32/windows_api.hpp"

#include <cstring>
#include <limits>

namespace halvex::platform {

// Sole owner of the HKEY. Copying is deleted because two owners would close the same key twice.
struct RegKey::Impl {
    HKEY key = nullptr;

    explicit Impl(HKEY opened) : key(opened) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (key != nullptr) {
            ::RegCloseKey(key);
        }
    }
};

RegKey::RegKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RegKey::RegKey(RegKey&&) noexcept = default;
RegKey& RegKey::operator=(RegKey&&) noexcept = default;
RegKey::~RegKey() = default;

namespace {

REGSAM rights_for(RegAccess access) {
    switch (access) {
    case RegAccess::READ:
        return KEY_READ;
    case RegAccess::WRITE:
        return KEY_WRITE;
    case RegAccess::READ_WRITE:
        return KEY_READ | KEY_WRITE;
    }
    // A value outside the three enumerators gets read rights, the narrowest of the choices.
    return KEY_READ;
}

// The key is wrapped only after success, so a failed open never produces a RegKey.
Result<RegKey> wrap(LSTATUS status, HKEY key) {
    if (status != ERROR_SUCCESS) {
        return Failure{static_cast<ErrorCode>(status)};
    }
    return RegKey(std::make_unique<RegKey::Impl>(key));
}

// REG_SZ data as stored: UTF-16 with one or more terminating NULs, which the boundary drops.
std::string text_from_registry(const std::vector<std::uint8_t>& bytes) {
    // Integer division drops an odd trailing byte: 7 stored bytes give 3 characters, and the copy
    // below then takes 6 bytes.
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) {
        std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    }
    // Only NULs at the end are removed; one inside the text stays.
    while (!text.empty() && text.back() == L'\0') {
        text.pop_back();
    }
    return win32::to_utf8(text);
}

} // namespace

Result<RegKey> reg_open_key(const std::string& subkey, RegAccess access) {
    HKEY key = nullptr;
    const LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, win32::to_wide(subkey).c_str(), 0,
                                           rights_for(access), &key);
    return wrap(status, key);
}

Result<RegKey> reg_create_key(const std::string& subkey, RegAccess access) {
    HKEY key = nullptr;
    const LSTATUS status =
        ::RegCreateKeyExW(HKEY_CURRENT_USER, win32::to_wide(subkey).c_str(), 0, nullptr,
                          REG_OPTION_NON_VOLATILE, rights_for(access), nullptr, &key, nullptr);
    return wrap(status, key);
}

Result<RegValue> reg_query_value(const RegKey& key, const std::string& name) {
    const std::wstring wide_name = win32::to_wide(name);
    std::vector<std::uint8_t> data(256);
    // The value may grow between the two calls; ask again with the new size.
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD type = REG_NONE;
        DWORD size = static_cast<DWORD>(data.size());
        const LSTATUS status = ::RegQueryValueExW(key.impl().key, wide_name.c_str(), nullptr, &type,
                                                  data.data(), &size);
        if (status == ERROR_MORE_DATA) {
            // On ERROR_MORE_DATA size holds the bytes needed. The extra character leaves a little
            // room for growth: a 600-byte value gets a 602-byte buffer.
            data.resize(static_cast<std::size_t>(size) + sizeof(wchar_t));
            continue;
        }
        if (status != ERROR_SUCCESS) {
            return Failure{static_cast<ErrorCode>(status)};
        }
        // Cuts the buffer to what was stored; otherwise a 10-byte value would come back as 256
        // bytes.
        data.resize(size);
        // Other string types, such as REG_EXPAND_SZ, are not converted and keep their bytes,
        // terminator included.
        if (type == REG_SZ) {
            return RegValue::text(text_from_registry(data));
        }
        return RegValue{static_cast<std::uint32_t>(type), std::move(data)};
    }
    return Failure{win_error::MORE_DATA};
}

ErrorCode reg_set_value(const RegKey& key, const std::string& name, const RegValue& value) {
    const std::wstring wide_name = win32::to_wide(name);
    std::vector<std::uint8_t> bytes;
    if (value.type == REG_TYPE_SZ) {
        const std::wstring text = win32::to_wide(value.as_text());
        // Stored with its terminating NUL, as the system's own writers do.
        const auto* first = reinterpret_cast<const std::uint8_t*>(text.c_str());
        // The size is in bytes and includes the terminator: "abc" gives (3 + 1) * 2 = 8.
        bytes.assign(first, first + (text.size() + 1) * sizeof(wchar_t));
    } else {
        bytes = value.data;
    }
    // The API takes a DWORD size; without this check the cast below would cut a larger size short.
    if (bytes.size() > std::numeric_limits<DWORD>::max()) {
        return win_error::INVALID_PARAMETER;
    }
    const LSTATUS status =
        ::RegSetValueExW(key.impl().key, wide_name.c_str(), 0, value.type,
                         bytes.empty() ? nullptr : bytes.data(), static_cast<DWORD>(bytes.size()));
    return static_cast<ErrorCode>(status);
}

ErrorCode reg_delete_value(const RegKey& key, const std::string& name) {
    return static_cast<ErrorCode>(::RegDeleteValueW(key.impl().key, win32::to_wide(name).c_str()));
}

} // namespace halvex::platform
