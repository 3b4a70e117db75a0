#pragma once

#include <string>
#include <string_view>

namespace halvex {

// Lower-cases UTF-8 text letter by letter for case-insensitive search. Covers the cased
// letters of Latin (including Vietnamese), Greek, Cyrillic, Armenian and the full-width forms;
// other characters and malformed bytes pass through unchanged.
std::string unicode_lower(std::string_view text);

} // namespace halvex
