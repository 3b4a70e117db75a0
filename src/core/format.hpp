#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvex {

// A number written with no decimals: nearest whole number, ties to even (0.5 -> "0",
// 2.5 -> "2"). Used for every delay and duration inside reason and detail texts.
std::string format_no_decimals(double value);

// "[11, 12]": process ids in decimal, in the given order.
std::string format_pid_list(const std::vector<std::int64_t>& pids);

// A process id in decimal, or "None" when absent (the log lines' form).
std::string format_optional_pid(const std::optional<std::int64_t>& pid);

} // namespace halvex
