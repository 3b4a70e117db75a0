#pragma once

#include <string>
#include <vector>

// The command line the Windows C runtime splits back into the same arguments: an argument
// with a blank, a tab or nothing at all is put in double quotes, and backslashes before a
// double quote are doubled. Shared by both backends and by callers that log a command.
namespace halvex::platform {

std::string quote_argument(const std::string& argument);
std::string join_command_line(const std::vector<std::string>& arguments);

} // namespace halvex::platform
