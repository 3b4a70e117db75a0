/*
 * Answers the engine's questions about running clients from a fresh look at the system on each
 * call, keeping no state between calls.
 */
#include "adapters/freerdp/processes.hpp"

#include "adapters/freerdp/client_processes.hpp"
#include "adapters/process_monitor.hpp"

namespace halvex::freerdp {

LiveProcesses FreeRdpProcesses::list_clients() {
    LiveProcesses live;
    for (const auto& client : list_client_processes()) {
        // A pid can be reused after its process ends, so the creation time goes with it to tell
        // two processes apart.
        live.emplace_back(client.pid, client.create_time);
    }
    return live;
}

std::optional<std::set<std::int64_t>>
FreeRdpProcesses::pids_with_established_tcp(const std::set<std::int64_t>& pids,
                                            const std::set<std::string>& server_ips, int port) {
    // The connection table does not depend on the program's name.
    return ProcessMonitor().pids_with_established_tcp(pids, server_ips, port);
}

std::optional<std::set<std::int64_t>>
FreeRdpProcesses::pids_with_dialog(const std::set<std::int64_t>& /*pids*/) {
    // An empty set, not nullopt: the answer is known, and it is none.
    return std::set<std::int64_t>{};
}

} // namespace halvex::freerdp
