#pragma once

#include "adapters/freerdp/secret_store.hpp"
#include "core/engine.hpp"
#include "core/launch_result.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvex::freerdp {

// How the FreeRDP launcher starts a client.
struct LaunchSettings {
    // The 0700 folder of the clients' logs (created when missing).
    std::filesystem::path log_folder;
    // The user's FreeRDP options as typed ("/u:anna /sec:tls +auto-reconnect").
    std::string options;
    // Given as /u: when the options name no user; the key of the saved password.
    std::string username;
    // The client program; when empty, xfreerdp or else xfreerdp3 from PATH.
    std::string program;
    // Where the password is, when FreeRDP should get one on its standard input.
    std::shared_ptr<const SecretStore> secrets;
    bool dry_run = true;
};

// Starts FreeRDP clients and closes them. A client's standard input is /dev/null, or a pipe
// that holds its password and is closed at once, so a prompt never waits on it; its log goes,
// line by line, to a file of its own in the log folder, beside the record of its end.
class FreeRdpLauncher final : public Launcher {
public:
    static constexpr int DEFAULT_RDP_PORT = 3389;
    // Client logs kept in the folder; older ones of ended clients are removed at a launch.
    static constexpr std::size_t KEPT_LOGS = 30;
    // A close asks the window first, then SIGTERM after this long, then SIGKILL after KILL_S.
    static constexpr double TERM_AFTER_S = 16.0;
    static constexpr double KILL_AFTER_S = 2.0;
    static constexpr double CREATE_TIME_TOLERANCE_S = 2.0;
    // The loggers whose DEBUG lines tell the connection's progress.
    static constexpr std::string_view LOG_FILTER =
        "com.freerdp.core.connection:DEBUG,com.freerdp.channels.rdpdr.client:DEBUG";

    explicit FreeRdpLauncher(LaunchSettings settings);

    bool dry_run() const override { return settings_.dry_run; }

    // The arguments after the program: the .rdp file, or /v:host[:port]; the user's options;
    // /u: when they name no user and one is set; /from-stdin:force when a password is handed.
    static std::vector<std::string> build_arguments(const std::string& host, int port,
                                                    const std::optional<std::string>& rdp_file,
                                                    const std::vector<std::string>& options,
                                                    const std::string& username,
                                                    bool password_on_stdin);

    // The program that runs: the settings' one, else xfreerdp or xfreerdp3 found in PATH.
    std::optional<std::string> program() const;

    LaunchResult launch(const std::string& host, int port,
                        const std::optional<std::string>& rdp_file) override;

    // Checks that the process is a FreeRDP client started at `expected_create_time`, asks its
    // windows to close, and ends it with SIGTERM and then SIGKILL when it stays. `grace_s` is
    // not used: FreeRDP waits out a connect blocked on SYN (up to 15 s) before it closes.
    bool close(std::int64_t pid, std::optional<double> expected_create_time,
               double grace_s) override;

private:
    void _prune_logs() const;

    LaunchSettings settings_;
};

} // namespace halvex::freerdp
