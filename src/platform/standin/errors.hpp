#pragma once

#include "platform/result.hpp"

namespace halvex::platform::standin {

// The Windows error code that stands for a failed POSIX call's errno.
ErrorCode error_for_errno(int error);

} // namespace halvex::platform::standin
