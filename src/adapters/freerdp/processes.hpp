#pragma once

#include "core/engine.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace halvex::freerdp {

// The FreeRDP clients of this user and session and their TCP connections. FreeRDP shows no
// dialog box: a prompt of its own is on its terminal, and one that finds no answer ends the
// client (the event source tells that), so no client ever shows a dialog.
class FreeRdpProcesses final : public Processes {
public:
    LiveProcesses list_clients() override;
    std::optional<std::set<std::int64_t>>
    pids_with_established_tcp(const std::set<std::int64_t>& pids,
                              const std::set<std::string>& server_ips, int port) override;
    std::optional<std::set<std::int64_t>>
    pids_with_dialog(const std::set<std::int64_t>& pids) override;
};

} // namespace halvex::freerdp
