#include "app/app_options.hpp"

#include <CLI/CLI.hpp>
#include <iostream>

namespace halvex::app {

ParsedOptions parse_app_options(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    CLI::App parser{"Halvex - keeps Remote Desktop sessions alive", "Halvex"};
    parser.allow_extras();
    parser.add_flag("--minimized", parsed.options.minimized, "start hidden in the system tray");
    parser.add_flag("-v,--verbose", parsed.options.verbose);
    parser.set_version_flag("--version", HALVEX_VERSION);
    // CLI11 consumes its argument vector from the back.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        parser.parse(reversed);
    } catch (const CLI::ParseError& error) {
        // Help and the version end with 0; every usage error with 2, as on the command line.
        parsed.exit_code = parser.exit(error, std::cout, std::cerr) == 0 ? 0 : 2;
    }
    return parsed;
}

} // namespace halvex::app
