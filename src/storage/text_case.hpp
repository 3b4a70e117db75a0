#pragma once

#include <string>
#include <string_view>

namespace halvex {

// Lower-cases UTF-8 text letter by letter for case-insensitive search, by Unicode's simple
// lower-case mapping (Qt's), so every cased script is covered, Vietnamese included; other
// characters and malformed bytes pass through unchanged.
std::string unicode_lower(std::string_view text);

} // namespace halvex
