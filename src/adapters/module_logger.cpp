/*
 * Looks a logger up by name in spdlog's registry and, when there is none, builds one on the
 * default logger's sinks and registers it for later callers.
 */
#include "adapters/module_logger.hpp"

#include <spdlog/spdlog.h>

namespace halvex::adapters {

std::shared_ptr<spdlog::logger> module_logger(const std::string& name) {
    if (auto existing = spdlog::get(name)) {
        return existing;
    }
    const auto root = spdlog::default_logger();
    auto created =
        std::make_shared<spdlog::logger>(name, root->sinks().begin(), root->sinks().end());
    // The level is copied once, not followed afterwards.
    created->set_level(root->level());
    try {
        spdlog::register_logger(created);
    } catch (const spdlog::spdlog_ex&) {
        // Another thread registered it first.
        if (auto existing = spdlog::get(name)) {
            return existing;
        }
    }
    return created;
}

} // namespace halvex::adapters
