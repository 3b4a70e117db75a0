#pragma once

#include "cli/context.hpp"

#include <string>
#include <vector>

namespace halvex::cli {

// Exit codes of `halvex`.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1; // an error ended the command
inline constexpr int EXIT_USAGE = 2;  // unknown command or option, missing command, bad number

// The whole command line: parses `args` (without the program name), sets up logging and runs
// the command. Help and the version go to ctx.out; usage errors (usage line and error line) and
// command errors to ctx.err. Returns the exit code.
int run_cli(const std::vector<std::string>& args, CliContext& ctx);

} // namespace halvex::cli
