/*
 * Checks for a regular file by its UTF-8 path.
 */
#include "platform/path_text.hpp"

#include <system_error>

namespace halvex::platform {

bool is_regular_file(std::string_view utf8_path) {
    if (utf8_path.empty()) {
        return false;
    }
    // Passing an error_code makes a failed lookup return false instead of throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(path_from_utf8(utf8_path), error);
}

} // namespace halvex::platform
