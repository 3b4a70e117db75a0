#pragma once

#include "platform/result.hpp"

#include <optional>
#include <string>
#include <string_view>

// Facts about the user's system.
namespace halvex::platform {

// The Windows folder: the SystemRoot environment variable when it is set and not empty,
// otherwise the system's own (GetWindowsDirectoryW).
std::string windows_directory();

// GetEnvironmentVariableW as UTF-8; absent when the variable is not set or empty.
std::optional<std::string> environment_variable(std::string_view name);

// GetUserProfileDirectoryW of this process's user (standing in: the home folder); absent when
// it cannot be read.
std::optional<std::string> user_profile_directory();

// GetUserNameW.
Result<std::string> get_user_name();

// SetCurrentProcessExplicitAppUserModelID.
ErrorCode set_app_user_model_id(const std::string& app_id);

} // namespace halvex::platform
