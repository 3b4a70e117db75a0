#pragma once

#include "core/stop_flag.hpp"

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
};

} // namespace halvex::cli
