#pragma once

#include <span>
#include <string_view>

// The code points that text from outside never shows as they are, made at build time from the
// Unicode Character Database: general categories Cc, Cf, Zl and Zp, every
// Default_Ignorable_Code_Point and every noncharacter.
namespace halvex::unicode {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

// Sorted, disjoint and not adjacent.
extern const std::span<const CodePointRange> ESCAPED_CODE_POINTS;
// The database's version, such as "15.0.0".
extern const std::string_view UCD_VERSION;

} // namespace halvex::unicode
