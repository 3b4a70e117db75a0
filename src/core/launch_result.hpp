#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace halvex {

// The outcome of one client launch. A dry run carries no field at all.
struct LaunchResult {
    std::optional<std::int64_t> pid;   // absent in dry-run and on failure
    std::optional<double> create_time; // seconds since the epoch; absent in dry-run and on failure
    std::optional<std::string> error;  // why the launch failed

    bool operator==(const LaunchResult&) const = default;
};

} // namespace halvex
