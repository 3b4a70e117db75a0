#pragma once

#include "core/stop_flag.hpp"

#include <functional>
#include <memory>
#include <ostream>

namespace halvex::cli {

// Where a command writes and how `monitor` is told to end. The real program passes the
// standard streams and no flag (Ctrl+C ends `monitor`); tests pass string streams and a flag.
struct CliContext {
    std::ostream& out;
    std::ostream& err;
    // When set, `monitor` ends once it is set and leaves the interrupt signal alone.
    std::shared_ptr<StopFlag> stop;
    // How the program ends after `monitor` had to abandon its thread (still inside a tick 10 s
    // after the stop): the real program flushes its log and streams and ends the process with
    // the given exit code, running no destructor that the thread still relies on. Tests leave it
    // empty and the command returns.
    std::function<void(int)> leave_abandoned = {};
};

} // namespace halvex::cli
