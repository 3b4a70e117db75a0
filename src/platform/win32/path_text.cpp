/*
 * Converts filesystem paths to and from UTF-8 text, with UTF-16, the native Windows path encoding,
 * in between.
 */
#include "platform/path_text.hpp"

#include "platform/win32/wide_text.hpp"

namespace halvex::platform {

std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(win32::to_wide(utf8));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    return win32::to_utf8(path.native());
}

} // namespace halvex::platform
