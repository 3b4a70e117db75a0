/*
 * Renders doubles and process ids as plain text without keeping any state; non-finite numbers and
 * absent ids come out as fixed words instead of failing.
 */
#include "core/format.hpp"

#include <cmath>
#include <cstdio>

namespace halvex {

std::string format_no_decimals(double value) {
    if (!std::isfinite(value)) {
        return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    }
    // Banker's rounding explicitly, whatever rounding mode the thread happens to be in.
    double whole = std::floor(value);
    const double fraction = value - whole;
    // 2.5 floors to 2, which is even, and stays 2; 3.5 floors to 3, which is odd, and becomes 4.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) {
        whole += 1.0;
    }
    whole += 0.0; // no "-0"
    // The largest double prints as 309 digits, so a sign and the terminator still fit.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", whole);
    return buffer;
}

std::string format_pid_list(const std::vector<std::int64_t>& pids) {
    std::string text = "[";
    for (std::size_t i = 0; i < pids.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += std::to_string(pids[i]);
    }
    text += "]";
    return text;
}

std::string format_optional_pid(const std::optional<std::int64_t>& pid) {
    return pid ? std::to_string(*pid) : std::string("None");
}

} // namespace halvex
