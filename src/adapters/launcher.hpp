#pragma once

#include "core/engine.hpp"
#include "core/launch_result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvex {

// Starts the Remote Desktop client for the server and closes one stale client, never touching
// an unrelated process that reused the id. In dry-run it only logs what it would do.
class RdpLauncher final : public Launcher {
public:
    // Left out of the command line.
    static constexpr int DEFAULT_RDP_PORT = 3389;
    // How far a process's creation time may be from the expected one and still be the client.
    static constexpr double CREATE_TIME_TOLERANCE_S = 2.0;
    static constexpr double DEFAULT_GRACE_S = 5.0;

    explicit RdpLauncher(bool dry_run = true);

    bool dry_run() const override { return dry_run_; }

    // The client's path (SystemRoot\System32\mstsc.exe) and its arguments: the .rdp file
    // alone when one is given, else "/v:" with the host, plus ":" and the port unless 3389.
    static std::vector<std::string> build_command(const std::string& host, int port,
                                                  const std::optional<std::string>& rdp_file);

    // Starts one client in the user's profile folder, not waiting for it and keeping no handle
    // to it. A relative .rdp file is this process's working folder's: it is made absolute
    // before it is checked and handed to the client.
    LaunchResult launch(const std::string& host, int port,
                        const std::optional<std::string>& rdp_file) override;

    // Closes that client: checks the image name and, when given, the creation time, posts
    // WM_CLOSE to each of its visible top-level windows, waits `grace_s`, then terminates it.
    // True when the process is gone (or was never there, or in dry-run); false when it refused
    // or failed.
    bool close(std::int64_t pid, std::optional<double> expected_create_time,
               double grace_s) override;
    // The same, DENIED when the system lets this process end it neither way: every window
    // refuses WM_CLOSE (then nothing is waited for) or ignores it, and TerminateProcess is
    // denied, as for a client running as administrator while Halvex does not.
    CloseOutcome close_outcome(std::int64_t pid, std::optional<double> expected_create_time,
                               double grace_s) override;
    bool close(std::int64_t pid, std::optional<double> expected_create_time = std::nullopt) {
        return close(pid, expected_create_time, DEFAULT_GRACE_S);
    }

private:
    bool dry_run_;
};

} // namespace halvex
