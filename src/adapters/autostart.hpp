#pragma once

#include <string>
#include <string_view>

// Starting the desktop application, minimized, when the user logs on: one value under the
// per-user Run key, so no administrator rights are needed.
namespace halvex::autostart {

inline constexpr std::string_view RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view VALUE_NAME = "Halvex";

// The running application's executable in the system's own separators, as QCoreApplication
// knows it. Throws std::runtime_error when there is no QCoreApplication (the desktop always has
// one; tests and tools pass the path explicitly).
std::string application_path();

// The Run value's data: the executable, in double quotes when it contains a blank, then
// "--minimized". Without an argument, the running application's executable.
std::string launch_command();
std::string launch_command(const std::string& executable);

// Whether the Run value exists, whatever its data; false on any registry error.
bool is_enabled();

// Writes (REG_SZ, replacing earlier data) or deletes the Run value; deleting a missing value is
// fine. Throws platform::PlatformError on any other registry failure. Without `executable`,
// enabling uses the running application's executable.
void set_enabled(bool enabled);
void set_enabled(bool enabled, const std::string& executable);

} // namespace halvex::autostart
