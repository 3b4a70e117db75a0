#pragma once

#include "adapters/freerdp/event_source.hpp"
#include "adapters/freerdp/launcher.hpp"
#include "adapters/freerdp/processes.hpp"
#include "adapters/freerdp/secret_store.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace halvex::freerdp {

// The folder of the FreeRDP clients' logs inside the data folder.
std::filesystem::path log_folder(const std::filesystem::path& data_folder);

// The FreeRDP family's adapters for a profile: its event source, processes and launcher (the
// network probe is the same for every family).
struct Adapters {
    std::shared_ptr<FreeRdpEventSource> events;
    std::shared_ptr<FreeRdpProcesses> processes;
    std::shared_ptr<FreeRdpLauncher> launcher;
};

Adapters make_adapters(const std::filesystem::path& data_folder, const std::string& options,
                       const std::string& username, bool dry_run,
                       std::shared_ptr<const SecretStore> secrets = nullptr);

} // namespace halvex::freerdp
