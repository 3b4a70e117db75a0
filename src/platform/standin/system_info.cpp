#include "platform/system_info.hpp"

#include "platform/path_text.hpp"
#include "platform/standin/root.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace halvex::platform {

std::optional<std::string> environment_variable(std::string_view name) {
    // A string_view need not end in a null, which getenv requires, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

std::string windows_directory() {
    return path_to_utf8(standin::root());
}

std::optional<std::string> user_profile_directory() {
    if (auto home = environment_variable("HOME")) {
        return home;
    }
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

Result<std::string> get_user_name() {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // The effective user id decides the name. getpwuid_r can return 0 and still find no entry, so
    // found is checked too; pw_name points into buffer and is copied before that goes away.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_name != nullptr) {
        return std::string(found->pw_name);
    }
    return Failure{win_error::NOT_FOUND};
}

// The taskbar identity has no counterpart here; the call succeeds like on a system that has it.
ErrorCode set_app_user_model_id(const std::string& app_id) {
    return app_id.empty() ? win_error::INVALID_PARAMETER : win_error::SUCCESS;
}

} // namespace halvex::platform
