#include "platform/standin/root.hpp"

#include "platform/path_text.hpp"
#include "platform/system_info.hpp"

#include <string>

namespace halvex::platform::standin {

std::filesystem::path root() {
    if (const auto system_root = environment_variable("SystemRoot")) {
        return path_from_utf8(*system_root);
    }
    const auto home = environment_variable("HOME");
    return path_from_utf8(home ? *home : "/tmp") / ".halvex" / "Windows";
}

std::filesystem::path database_path() {
    return root() / "standin.db";
}

} // namespace halvex::platform::standin
