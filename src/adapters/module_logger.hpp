#pragma once

#include <memory>
#include <spdlog/logger.h>
#include <string>

namespace halvex::adapters {

// The logger of an adapter module, e.g. "halvex.adapters.system". Taken from the registry when
// the entry point (or a test) has registered it; otherwise created on the default logger's
// sinks, so that logging set up later still points it at the shared handlers.
std::shared_ptr<spdlog::logger> module_logger(const std::string& name);

} // namespace halvex::adapters
