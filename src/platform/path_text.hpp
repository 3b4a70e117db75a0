#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The one conversion between the program's UTF-8 text and file-system paths. A path made from a
// narrow string is decoded with the ANSI code page on Windows, which loses every letter outside
// it ("Nguyễn"), so every path made from text, and every path turned into text, goes through
// these two functions.
namespace halvex::platform {

// UTF-8 text as a path. Invalid UTF-8 becomes U+FFFD on Windows: such a name could not have been
// found anyway.
std::filesystem::path path_from_utf8(std::string_view utf8);

// A path as UTF-8 text, for printing, logging and storing.
std::string path_to_utf8(const std::filesystem::path& path);

} // namespace halvex::platform
