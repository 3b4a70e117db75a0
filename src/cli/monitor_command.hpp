#pragma once

#include "cli/config_overrides.hpp"
#include "cli/context.hpp"
#include "core/engine.hpp"

#include <memory>
#include <string>

namespace halvex::cli {

class LinePrinter;

struct MonitorOptions {
    ConfigOverrides overrides;
    bool live = false; // really launch and close clients
    bool save = false; // save the configuration with its overrides first
};

// The listener that prints one line per event, transition, health change, notification and
// heartbeat; `now` gives the time of a notification line.
Listener monitor_listener(std::shared_ptr<LinePrinter> printer, std::function<double()> now);

// `halvex monitor`: runs the engine on a thread named "monitor" until Ctrl+C (or the context's
// stop flag), printing as it goes. Returns the exit code; errors go to ctx.err.
int run_monitor(const MonitorOptions& options, CliContext& ctx);

} // namespace halvex::cli
