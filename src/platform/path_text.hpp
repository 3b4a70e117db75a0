#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The one conversion between the program's UTF-8 text and file-system paths. A path made from a
// narrow string is decoded with the ANSI code page on Windows, which loses every letter outside
// it ("Nguyễn"), so every path made from text, and every path turned into text, goes through
// these functions. A build check (tests/source) fails when other code does it by hand.
namespace halvex::platform {

// UTF-8 text as a path. Invalid UTF-8 becomes U+FFFD on Windows: such a name could not have been
// found anyway.
std::filesystem::path path_from_utf8(std::string_view utf8);

// A path as UTF-8 text, for printing, logging and storing.
std::string path_to_utf8(const std::filesystem::path& path);

// The file named by UTF-8 text exists and is a regular file (a folder or a dangling name is not);
// false as well when it cannot be looked at.
bool is_regular_file(std::string_view utf8_path);

// The path made absolute against this process's working folder (GetFullPathNameW on Windows),
// as UTF-8 text; an absolute or empty path, or one whose folder cannot be told, as given.
std::string absolute_path(std::string_view utf8_path);

} // namespace halvex::platform
