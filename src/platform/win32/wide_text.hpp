#pragma once

#include <string>
#include <string_view>

// UTF-8 at the platform boundary, UTF-16 towards the Windows API.
namespace halvex::platform::win32 {

// Invalid UTF-8 becomes U+FFFD rather than failing: a name that cannot be converted could not
// have been found anyway.
std::wstring to_wide(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);

} // namespace halvex::platform::win32
