#pragma once

#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

// The program's own command line and standard streams, in UTF-8 on every system.
namespace halvex::platform {

// The program's arguments without the program name, as UTF-8. On Windows they are read from
// the wide command line (GetCommandLineW, CommandLineToArgvW): the narrow `argv` is in the ANSI
// code page and has already lost every letter outside it. Elsewhere `argv` is the text.
std::vector<std::string> program_arguments(int argc, char** argv);

enum class StandardStream { OUTPUT, ERROR_OUTPUT };

// Writes UTF-8 text to standard output or error: to a Windows console as UTF-16
// (WriteConsoleW), so the console's code page does not garble non-ASCII letters; anywhere else
// (a pipe, a file, a terminal) as the bytes themselves. False when it could not be written.
bool write_standard(StandardStream stream, std::string_view utf8);

// A stream buffer that writes through write_standard, for std::cout and std::cerr; it never
// splits a UTF-8 sequence between two writes. Empty where the streams need no help (on POSIX
// the bytes already reach the terminal as they are).
std::unique_ptr<std::streambuf> standard_stream_buffer(StandardStream stream);

} // namespace halvex::platform
