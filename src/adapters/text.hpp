#pragma once

#include <string>
#include <string_view>

// Small text helpers shared by the adapters.
namespace halvex::adapters {

// ASCII letters lower-cased; other bytes (UTF-8 included) unchanged.
std::string ascii_lower(std::string_view text);

// Without leading and trailing white space.
std::string_view trim(std::string_view text);

} // namespace halvex::adapters
