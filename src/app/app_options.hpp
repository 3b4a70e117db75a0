#pragma once

#include <optional>
#include <string>
#include <vector>

namespace halvex::app {

// The desktop executable's own options.
struct AppOptions {
    bool minimized = false; // start hidden in the system tray
    bool verbose = false;
};

// What parsing asked for: run with the options, or end at once (help or version shown, usage
// error).
struct ParsedOptions {
    AppOptions options;
    std::optional<int> exit_code;
};

// Parses the arguments after the program name; arguments it does not know are ignored.
// Help and the version go to standard output, a usage error to standard error (exit code 2).
ParsedOptions parse_app_options(const std::vector<std::string>& args);

} // namespace halvex::app
