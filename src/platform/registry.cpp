/*
 * Builds registry values from text or bytes and reads them back, copying bytes without checking
 * their encoding.
 */
#include "platform/registry.hpp"

namespace halvex::platform {

RegValue RegValue::text(std::string_view value) {
    return RegValue{REG_TYPE_SZ, std::vector<std::uint8_t>(value.begin(), value.end())};
}

RegValue RegValue::binary(std::vector<std::uint8_t> bytes) {
    return RegValue{REG_TYPE_BINARY, std::move(bytes)};
}

std::string_view to_text(RegAccess value) {
    switch (value) {
    case RegAccess::READ:
        return "READ";
    case RegAccess::WRITE:
        return "WRITE";
    case RegAccess::READ_WRITE:
        return "READ_WRITE";
    }
    // Reached only by a value outside the enumerators.
    return "READ";
}

// Ignores `type`, so binary data comes back as its raw bytes.
std::string RegValue::as_text() const {
    return std::string(data.begin(), data.end());
}

} // namespace halvex::platform
