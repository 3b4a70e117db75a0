#pragma once

#include "cli/config_overrides.hpp"
#include "cli/context.hpp"

namespace halvex::cli {

struct CheckOptions {
    ConfigOverrides overrides;
};

// `halvex check`: a one-shot report of the network, the server, the clients, the event channel
// and the saved credential, seven lines.
int run_check(const CheckOptions& options, CliContext& ctx);

} // namespace halvex::cli
