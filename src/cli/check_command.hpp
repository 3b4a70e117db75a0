#pragma once

#include "cli/config_overrides.hpp"
#include "cli/context.hpp"

namespace halvex::cli {

struct CheckOptions {
    ConfigOverrides overrides;
};

// `halvex check`: a one-shot report of the network, the server, the clients, the event channel
// and the saved credential, seven lines. A platform call that fails ends it with exit code 1
// and "check failed while <step>: <error>" on the error stream, after the lines printed.
int run_check(const CheckOptions& options, CliContext& ctx);

} // namespace halvex::cli
