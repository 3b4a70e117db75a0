/*
 * Builds the FreeRDP adapters of a profile as one set, wired to a common log folder.
 */
#include "adapters/freerdp/family.hpp"

namespace halvex::freerdp {

std::filesystem::path log_folder(const std::filesystem::path& data_folder) {
    return data_folder / "freerdp";
}

Adapters make_adapters(const std::filesystem::path& data_folder, const std::string& options,
                       const std::string& username, bool dry_run,
                       std::shared_ptr<const SecretStore> secrets) {
    // The event source and the launcher must be given the same folder: the launcher creates the
    // logs and end records there that the event source reads.
    const auto folder = log_folder(data_folder);
    return {std::make_shared<FreeRdpEventSource>(folder), std::make_shared<FreeRdpProcesses>(),
            std::make_shared<FreeRdpLauncher>(LaunchSettings{.log_folder = folder,
                                                             .options = options,
                                                             .username = username,
                                                             .program = {},
                                                             .secrets = std::move(secrets),
                                                             .dry_run = dry_run})};
}

} // namespace halvex::freerdp
