#pragma once

#include <cstdint>

namespace halvex::client_window {

// Brings a visible, titled top-level window of the process to the front (restored first when it
// is minimised, left as it is otherwise), trying its windows in enumeration order; false when
// none could be.
bool focus(std::int64_t pid);

} // namespace halvex::client_window
