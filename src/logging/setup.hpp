#pragma once

// Diagnostic logging on spdlog: one size-rotated file in the data folder ("logs/halvex.log"),
// a copy on standard error in verbose mode, and masking of secrets written into messages.
//
// Loggers. Every logger is named "halvex" (entry points) or "halvex." plus the module path
// ("halvex.core.engine"). All of them write into one shared root sink, which holds the
// handlers; so a logger taken before setup_logging writes to the handlers installed later.
// Take loggers through get_logger (or spdlog::get after setup_logging, which creates the
// known module loggers and points any "halvex…" logger made elsewhere at the root sink).
//
// Redaction happens at the call site through halvex::Logger (core/log.hpp); a line that reaches
// the root sink any other way (a direct spdlog call) is filtered there as a whole.

#include "core/log.hpp"

#include <cstdint>
#include <filesystem>

namespace halvex {

struct LogOptions {
    std::uintmax_t max_bytes = 2'000'000; // a non-empty file rotates before reaching this size
    int backups = 5;                      // halvex.log.1 (newest) … halvex.log.5 (oldest)
};

// The log file of a data folder.
std::filesystem::path log_file_path(const std::filesystem::path& data_dir);

// Creates the logs folder, opens the rotating file and attaches it (and standard error when
// verbose) to the root sink; level DEBUG when verbose, else INFO. Throws when the folder or the
// file cannot be made. Calling it again replaces the handlers.
void setup_logging(const std::filesystem::path& data_dir, bool verbose,
                   const LogOptions& options = {});

// Detaches and closes the handlers; later lines go nowhere.
void shutdown_logging();

} // namespace halvex
