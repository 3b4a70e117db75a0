#pragma once

#include "core/engine_settings.hpp"
#include "core/retry_policy.hpp"
#include "core/state_machine.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// Name of the application's folder inside the per-user data folder.
inline constexpr std::string_view APP_DIR_NAME = "Halvex";

// The per-user data folder holding the configuration, the history and the logs:
// $LOCALAPPDATA/Halvex when LOCALAPPDATA is set and not empty; otherwise
// <home>/AppData/Local/Halvex on Windows and $HOME/.local/share/Halvex elsewhere.
// Only computes the path; writers create missing folders. Throws std::runtime_error when
// neither LOCALAPPDATA nor the home folder is known.
std::filesystem::path data_dir();

// "config.json" in the data folder.
std::filesystem::path config_path();

// Client families a profile can run.
inline constexpr std::string_view CLIENT_MSTSC = "mstsc";
inline constexpr std::string_view CLIENT_FREERDP = "freerdp";

// The monitored server. Holds no password: the client or the desktop's keyring keeps the
// credentials.
struct ConnectionProfile {
    std::string name = "Default";
    std::string host;
    int port = 3389;
    std::string username; // a note for the user; never used to log on
    std::string rdp_file;
    // The client family: "mstsc" (the Windows client) or "freerdp" (FreeRDP, off Windows).
    std::string client = std::string(CLIENT_MSTSC);
    // FreeRDP options as the user typed them, e.g. "/u:anna /sec:tls +auto-reconnect"; used
    // when no .rdp file is set.
    std::string freerdp_options;
    std::vector<std::string> aliases;
    bool monitoring_enabled = true;
    bool auto_reconnect = true;

    // The host, then the aliases, as stored.
    std::vector<std::string> server_names() const;

    bool uses_freerdp() const { return client == CLIENT_FREERDP; }

    // Throws std::invalid_argument with the first failing rule's message.
    void validate() const;

    bool operator==(const ConnectionProfile&) const = default;
};

// Tunable settings; durations in seconds.
struct Settings {
    double tick_interval_s = 2.0;
    double health_check_interval_s = 15.0;
    double heartbeat_interval_s = 30.0;
    double native_grace_s = 60.0;
    double native_idle_s = 75.0;
    double native_max_wait_s = 300.0;
    double verify_timeout_s = 60.0;
    double network_probe_interval_s = 10.0;
    std::vector<double> retry_delays_s{5.0, 10.0, 20.0, 30.0, 60.0};
    double retry_max_delay_s = 60.0;
    double retry_jitter = 0.1;
    int max_attempts = 0; // 0: no limit
    bool close_stale_client = true;
    bool recover_on_client_exit = true;
    int log_retention_days = 30;
    bool safe_mode = false;
    bool minimize_to_tray = true;
    bool notifications = true;

    // Throws std::invalid_argument with the first failing rule's message. Covers every field
    // the engine and its policies read, so settings that validate always build an engine.
    void validate() const;

    bool operator==(const Settings&) const = default;
};

// The whole configuration: a plain value, edited on a copy and replaced whole.
struct AppConfig {
    ConnectionProfile profile;
    Settings settings;

    // The profile's rules, then the settings'.
    void validate() const;

    RecoveryPolicy recovery_policy() const;
    // Throws the retry policy's own std::invalid_argument errors.
    RetryPolicy retry_policy() const;

    // Validates (first failing rule's error) and takes what the monitor engine needs.
    EngineSettings engine_settings() const;

    // Defaults when the file does not exist. Members of other names are ignored, missing ones
    // take their defaults; a file that cannot be read or parsed, or a member of the wrong type,
    // throws std::runtime_error. Does not validate.
    static AppConfig load(const std::optional<std::filesystem::path>& path = std::nullopt);

    // Writes a temporary file of a unique name beside the target, flushes it to the disk and
    // renames it over the target in one step, so a reader, a power cut or a second writer at
    // the same moment meets the old or the new file, never a half-written one; a failed save
    // leaves the old file as it was. Returns the path written. Does not validate.
    std::filesystem::path
    save(const std::optional<std::filesystem::path>& path = std::nullopt) const;

    bool operator==(const AppConfig&) const = default;
};

} // namespace halvex
