#pragma once

#include "cli/context.hpp"
#include "core/models.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace halvex::cli {

struct EventsOptions {
    int last = 30;    // the newest N events; 0 or less: all of them
    std::string host; // when set, also show the clients bound to it
};

// Servers as the events name them, after one walk over the whole history: each activity's
// server, and each process id's latest server.
struct EventServers {
    std::map<std::string, std::string> by_activity;
    std::map<std::int64_t, std::string> by_pid;

    static EventServers correlate(const std::vector<RdpEvent>& events);
    // The activity's server, else the process's, else "?".
    std::string server_of(const RdpEvent& event) const;
};

// `halvex events`: dumps the newest client events with their correlated servers.
int run_events(const EventsOptions& options, CliContext& ctx);

} // namespace halvex::cli
