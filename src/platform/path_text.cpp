/*
 * Checks and completes UTF-8 paths through std::filesystem, turning its lookup errors into
 * fallback results.
 */
#include "platform/path_text.hpp"

#include <system_error>

namespace halvex::platform {

bool is_regular_file(std::string_view utf8_path) {
    if (utf8_path.empty()) {
        return false;
    }
    // Taking the error code makes a failed lookup return false instead of throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(path_from_utf8(utf8_path), error);
}

std::string absolute_path(std::string_view utf8_path) {
    const auto path = path_from_utf8(utf8_path);
    // Returning early keeps the caller's exact spelling, with no conversion back.
    if (utf8_path.empty() || path.is_absolute()) {
        return std::string(utf8_path);
    }
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error);
    return error ? std::string(utf8_path) : path_to_utf8(absolute);
}

} // namespace halvex::platform
