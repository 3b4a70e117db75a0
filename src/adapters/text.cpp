/*
 * Byte-wise text helpers that do not depend on the locale.
 */
#include "adapters/text.hpp"

namespace halvex::adapters {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// The result is a view into the caller's text and is valid only as long as that text lives.
std::string_view trim(std::string_view text) {
    constexpr std::string_view BLANKS = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(BLANKS);
    // For "  ab " first is 2 and last is 3, so the length is 2.
    return text.substr(first, last - first + 1);
}

} // namespace halvex::adapters
