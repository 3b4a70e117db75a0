#pragma once

#include "platform/win32/windows_api.hpp"

#include <cstdint>

namespace halvex::platform::win32 {

// A FILETIME counts 100 ns intervals since 1601-01-01 UTC; this is where 1970 begins.
inline constexpr std::uint64_t UNIX_EPOCH_AS_FILETIME = 116444736000000000ULL;
inline constexpr double FILETIME_TICKS_PER_SECOND = 1e7;

inline double to_unix_seconds(const FILETIME& time) {
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // Signed, so that an instant before 1970 stays a negative number rather than wrapping.
    const auto since_epoch =
        static_cast<std::int64_t>(ticks) - static_cast<std::int64_t>(UNIX_EPOCH_AS_FILETIME);
    return static_cast<double>(since_epoch) / FILETIME_TICKS_PER_SECOND;
}

} // namespace halvex::platform::win32
