#include "platform/system_info.hpp"

#include "platform/standin/root.hpp"

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace halvex::platform {

std::string windows_directory() {
    return standin::root().string();
}

Result<std::string> get_user_name() {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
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
