#pragma once

#include "adapters/freerdp/secret_store.hpp"
#include "config.hpp"
#include "core/engine.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace halvex {

// The engine's adapters of the profile's client family: the Windows client's, or FreeRDP's
// off Windows. The network probe is the same for every family and is built by the caller.
struct ClientAdapters {
    std::shared_ptr<EventSource> events;
    std::shared_ptr<Processes> processes;
    std::shared_ptr<Launcher> launcher;
    // The client as messages name it: "mstsc.exe", "xfreerdp".
    std::string client_name;
};

// Where the desktop keeps the FreeRDP family's passwords: the keyring (Secret Service) off
// Windows; none on Windows, where the Windows client keeps its own.
std::shared_ptr<const freerdp::SecretStore> desktop_secret_store();

// `secrets` is where the FreeRDP launcher finds a password; the Windows client keeps its own.
ClientAdapters client_adapters(const AppConfig& config, bool dry_run,
                               std::shared_ptr<const freerdp::SecretStore> secrets = nullptr);

// Brings a running client's window of the profile's family to the front; false when it has
// none that could be raised.
bool focus_client(const AppConfig& config, std::int64_t pid);

// The engine's settings for the configuration: AppConfig::engine_settings, with what the
// family's disconnect reasons need (FreeRDP's rejected certificate waits for the user).
EngineSettings family_engine_settings(const AppConfig& config);

} // namespace halvex
