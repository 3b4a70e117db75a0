#include "platform/path_text.hpp"

namespace halvex::platform {

// Paths here are bytes, and the program's text is UTF-8: the bytes pass unchanged.
std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::string(utf8));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    return path.native();
}

} // namespace halvex::platform
