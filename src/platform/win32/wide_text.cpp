/*
 * Converts between UTF-8 and UTF-16 in two passes: the first call measures the result, the second
 * fills a string of exactly that size. Empty input, or a failed measurement, gives empty text;
 * oversized input throws std::length_error.
 */
#include "platform/win32/wide_text.hpp"

#include "platform/win32/windows_api.hpp"

#include <limits>
#include <stdexcept>

namespace halvex::platform::win32 {

std::wstring to_wide(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw std::length_error("text too long");
    }
    const int size = static_cast<int>(text.size());
    // The explicit length means the view needs no terminator and none is counted in the result.
    const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (needed <= 0) {
        return {};
    }
    std::wstring result(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, result.data(), needed);
    return result;
}

std::string to_utf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    // One UTF-16 unit takes at most three UTF-8 bytes, so a third of the int range keeps the
    // measured size within int.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 3)) {
        throw std::length_error("text too long");
    }
    const int size = static_cast<int>(text.size());
    const int needed =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return {};
    }
    std::string result(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, result.data(), needed, nullptr, nullptr);
    return result;
}

} // namespace halvex::platform::win32
