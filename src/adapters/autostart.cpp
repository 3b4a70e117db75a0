/*
 * Turns starting at logon on and off by writing or deleting a single registry value, and reports
 * whether that value is there. Enabling builds a command line from an executable path, given by
 * the caller or taken from the running application, and stores it as text. No state is kept here:
 * the registry is asked or changed afresh on every call.
 */
#include "adapters/autostart.hpp"

#include "platform/command_line.hpp"
#include "platform/registry.hpp"

#include <QCoreApplication>
#include <QDir>
#include <stdexcept>

namespace halvex::autostart {

namespace {

platform::RegKey open_run_key() {
    return platform::reg_create_key(std::string(RUN_KEY), platform::RegAccess::READ_WRITE).value();
}

void write_value(const std::string& command) {
    const auto code = platform::reg_set_value(open_run_key(), std::string(VALUE_NAME),
                                              platform::RegValue::text(command));
    if (code != platform::win_error::SUCCESS) {
        throw platform::PlatformError(code);
    }
}

} // namespace

std::string application_path() {
    // Checked first because applicationFilePath needs an existing application object.
    if (QCoreApplication::instance() == nullptr) {
        throw std::runtime_error("the application's executable path is unknown");
    }
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdString();
}

std::string launch_command() {
    return launch_command(application_path());
}

std::string launch_command(const std::string& executable) {
    if (executable.empty()) {
        throw std::invalid_argument("executable is required");
    }
    // The Windows command-line rules quote exactly the paths with a blank in them.
    return platform::join_command_line({executable, "--minimized"});
}

bool is_enabled() {
    const auto key = platform::reg_open_key(std::string(RUN_KEY), platform::RegAccess::READ);
    return key && platform::reg_query_value(key.value(), std::string(VALUE_NAME)).ok();
}

void set_enabled(bool enabled) {
    if (enabled) {
        write_value(launch_command());
        return;
    }
    const auto code = platform::reg_delete_value(open_run_key(), std::string(VALUE_NAME));
    // A missing value already is the wanted state, so switching off twice succeeds.
    if (code != platform::win_error::SUCCESS && code != platform::win_error::FILE_NOT_FOUND) {
        throw platform::PlatformError(code);
    }
}

void set_enabled(bool enabled, const std::string& executable) {
    if (enabled) {
        write_value(launch_command(executable));
    } else {
        // The path plays no part in switching off, as the value is found by its name.
        set_enabled(false);
    }
}

} // namespace halvex::autostart
