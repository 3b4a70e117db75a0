#pragma once

#include "config.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace halvex::cli {

// What `monitor` and `check` may change in the loaded configuration.
struct ConfigOverrides {
    std::string host;            // empty: keep
    int port = 0;                // 0: keep
    std::string rdp_file;        // empty: keep; made absolute against the working folder
    std::optional<double> grace; // native_grace_s, raising native_max_wait_s when lower
    bool no_auto = false;        // profile.auto_reconnect = false
};

// Loads the configuration (defaults when the file is missing), applies the overrides and
// validates. Throws the load error or the first failing rule's std::invalid_argument.
AppConfig build_config(const ConfigOverrides& overrides,
                       const std::optional<std::filesystem::path>& path = std::nullopt);

} // namespace halvex::cli
