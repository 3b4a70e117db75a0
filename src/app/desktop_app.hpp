#pragma once

#include <string>
#include <vector>

namespace halvex::app {

// The application's version, shown by the window and the command line alike.
inline constexpr const char* APP_VERSION = HALVEX_VERSION;
inline constexpr const char* APP_USER_MODEL_ID = "Morvane.Halvex";
inline constexpr const char* APP_NAME = "Halvex";
inline constexpr const char* ORGANIZATION_NAME = "Morvane";

// The whole desktop start-up: options, single instance, logging, the Qt application, the
// configuration, the controller, the window and its tray, the local server, the engine, the
// event loop and the shutdown. `program` is the program's own path (the only argument Qt gets);
// `args` are the arguments after it. Returns the exit code.
int run_desktop(const char* program, const std::vector<std::string>& args);

} // namespace halvex::app
