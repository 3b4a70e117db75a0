#include "cli/config_overrides.hpp"

#include "platform/path_text.hpp"

#include <algorithm>

namespace halvex::cli {

AppConfig build_config(const ConfigOverrides& overrides,
                       const std::optional<std::filesystem::path>& path) {
    AppConfig config = AppConfig::load(path);
    if (!overrides.host.empty()) {
        config.profile.host = overrides.host;
    }
    if (overrides.port != 0) {
        config.profile.port = overrides.port;
    }
    if (!overrides.rdp_file.empty()) {
        // Against the folder it was given in: the client starts in another one, and --save
        // keeps it for later runs started anywhere.
        config.profile.rdp_file = platform::absolute_path(overrides.rdp_file);
    }
    if (overrides.grace) {
        config.settings.native_grace_s = *overrides.grace;
        config.settings.native_max_wait_s =
            std::max(config.settings.native_max_wait_s, *overrides.grace);
    }
    if (overrides.no_auto) {
        config.profile.auto_reconnect = false;
    }
    config.validate();
    return config;
}

} // namespace halvex::cli
