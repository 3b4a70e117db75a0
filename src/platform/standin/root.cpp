#include "platform/standin/root.hpp"

#include <cstdlib>
#include <string>

namespace halvex::platform::standin {

std::filesystem::path root() {
    const char* system_root = std::getenv("SystemRoot");
    if (system_root != nullptr && *system_root != '\0') {
        return system_root;
    }
    const char* home = std::getenv("HOME");
    const std::filesystem::path base = (home != nullptr && *home != '\0') ? home : "/tmp";
    return base / ".halvex" / "Windows";
}

std::filesystem::path database_path() {
    return root() / "standin.db";
}

} // namespace halvex::platform::standin
