#pragma once

#include "core/retry_policy.hpp"
#include "core/state_machine.hpp"

#include <string>
#include <vector>

namespace halvex {

// What the engine takes from the configuration.
struct EngineSettings {
    std::string profile_name = "Default";
    std::string host;
    int port = 3389;
    std::string rdp_file; // empty: none
    std::vector<std::string> server_names;
    double tick_interval_s = 2.0;
    double health_check_interval_s = 15.0;
    double heartbeat_interval_s = 30.0;
    RecoveryPolicy recovery;
    RetryPolicy retry;
};

} // namespace halvex
