/*
 * Chooses the event source, process list, launcher and settings that fit the profile's client. On
 * Windows the FreeRDP branches are compiled out and the Windows client's adapters are used
 * whatever the profile says; elsewhere they serve the profiles that do not use FreeRDP.
 */
#include "client_family.hpp"

#include "adapters/client_window.hpp"
#include "adapters/launcher.hpp"
#include "adapters/process_monitor.hpp"
#include "adapters/windows_events.hpp"
#include "platform/path_text.hpp"

#ifndef _WIN32
#include "adapters/freerdp/family.hpp"
#include "adapters/freerdp/reasons.hpp"
#include "adapters/freerdp/window_raise.hpp"
#include "adapters/keyring/keyring_store.hpp"
#endif

namespace halvex {

std::shared_ptr<const freerdp::SecretStore> desktop_secret_store() {
#ifndef _WIN32
    return std::make_shared<const freerdp::KeyringStore>();
#else
    return nullptr;
#endif
}

ClientAdapters client_adapters(const AppConfig& config, bool dry_run,
                               std::shared_ptr<const freerdp::SecretStore> secrets) {
#ifndef _WIN32
    if (config.profile.uses_freerdp()) {
        auto family = freerdp::make_adapters(data_dir(), config.profile.freerdp_options,
                                             config.profile.username, dry_run, std::move(secrets));
        // Without a program the name is empty, which the monitor command shows as "FreeRDP, not
        // installed"; otherwise only the file name is kept, "/usr/bin/xfreerdp" giving "xfreerdp".
        const auto program = family.launcher->program();
        return {family.events, family.processes, family.launcher,
                program ? platform::path_to_utf8(platform::path_from_utf8(*program).filename())
                        : std::string()};
    }
#else
    (void)secrets;
#endif
    return {std::make_shared<WindowsRdpEventSource>(), std::make_shared<ProcessMonitor>(),
            std::make_shared<RdpLauncher>(dry_run), std::string(MSTSC)};
}

bool focus_client(const AppConfig& config, std::int64_t pid) {
#ifndef _WIN32
    if (config.profile.uses_freerdp()) {
        // An undecided answer counts as not raised.
        return freerdp::raise_window(pid).value_or(false);
    }
#else
    (void)config;
#endif
    return client_window::focus(pid);
}

EngineSettings family_engine_settings(const AppConfig& config) {
    // Throws when the configuration does not validate, so callers need no check of their own
    // beforehand.
    EngineSettings settings = config.engine_settings();
#ifndef _WIN32
    if (config.profile.uses_freerdp()) {
        settings.recovery.needs_user_reasons.insert(freerdp::CERTIFICATE_REASON);
    }
#endif
    return settings;
}

} // namespace halvex
