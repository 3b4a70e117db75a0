/*
 * Prints recorded client events, each labelled with a server, and on request the live clients tied
 * to one host. The whole history is first folded into lookup maps and only then are the newest
 * lines printed, so a line can take its server from an event outside the printed range, even a
 * later one. The host section replays the same history through a tracker. A standard exception
 * after the configuration step ends the command with exit code 1, and lines already printed stay.
 */
#include "cli/events_command.hpp"

#include "adapters/process_monitor.hpp"
#include "adapters/windows_events.hpp"
#include "cli/render.hpp"
#include "client_family.hpp"
#include "core/connection_tracker.hpp"
#include "core/engine.hpp"
#include "core/rdp_events.hpp"

#include <exception>
#include <set>

namespace halvex::cli {
namespace {

void print(CliContext& ctx, const std::string& text) {
    ctx.out << text << '\n' << std::flush;
}

} // namespace

// Expects the events oldest first, because a later entry overwrites an earlier one. The activity
// is asked before the process id, which may have moved on to another server since.
EventServers EventServers::correlate(const std::vector<RdpEvent>& events) {
    EventServers servers;
    for (const auto& event : events) {
        std::optional<std::string> server = event.server_address();
        if (server && server->empty()) {
            server.reset(); // an empty name names no server: the activity's or the process's holds
        }
        if (server && event.activity_id) {
            servers.by_activity[*event.activity_id] = *server;
        }
        if (!server && event.activity_id) {
            if (const auto found = servers.by_activity.find(*event.activity_id);
                found != servers.by_activity.end()) {
                server = found->second;
            }
        }
        if (!server) {
            if (const auto found = servers.by_pid.find(event.pid); found != servers.by_pid.end()) {
                server = found->second;
            }
        }
        // Inherited servers are stored too: if pid 7 names srv1 under activity A and pid 9 then
        // logs a nameless event under A, pid 9 also maps to srv1.
        if (server) {
            servers.by_pid[event.pid] = *server;
        }
    }
    return servers;
}

// Looks into the finished maps, so an event logged before its activity named a server still gets
// that name.
std::string EventServers::server_of(const RdpEvent& event) const {
    if (event.activity_id) {
        if (const auto found = by_activity.find(*event.activity_id); found != by_activity.end()) {
            return found->second;
        }
    }
    if (const auto found = by_pid.find(event.pid); found != by_pid.end()) {
        return found->second;
    }
    return "?";
}

int run_events(const EventsOptions& options, CliContext& ctx) {
    try {
        // The profile's client family; an unreadable configuration leaves the Windows client's.
        AppConfig config;
        try {
            config = AppConfig::load();
        } catch (const std::exception&) {
        }
        const auto family = client_adapters(config, true);
        const auto events = family.events->read_all();
        const auto live = family.processes->list_clients();
        std::set<std::int64_t> live_pids;
        for (const auto& [pid, created] : live) {
            live_pids.insert(pid);
        }

        const auto servers = EventServers::correlate(events);
        // Capped at the history's size so that the iterator below stays inside the vector: 30
        // asked of 12 events gives 12. The sign is tested before the cast, which would turn -1
        // into a huge count.
        const std::size_t count =
            options.last > 0 ? std::min(events.size(), std::size_t(options.last)) : events.size();
        for (auto it = events.end() - static_cast<std::ptrdiff_t>(count); it != events.end();
             ++it) {
            const RdpEvent& e = *it;
            std::string text = date_time(e.time) +
                               " rec=" + pad_right(std::to_string(e.record_id), 6) +
                               " id=" + pad_right(std::to_string(e.event_id), 5) +
                               " pid=" + pad_right(std::to_string(e.pid), 6) + "(" +
                               (live_pids.contains(e.pid) ? "live" : "exited") + ")" +
                               " server=" + servers.server_of(e);
            if (e.event_id == EVT_DISCONNECTED) {
                text += " reason=" + describe_reason(e.disconnect_reason());
            }
            print(ctx, text);
        }

        if (!options.host.empty()) {
            ConnectionTracker tracker({options.host});
            // The tracker is fed the full history, not just the printed tail, so `last` has no
            // effect on this section.
            tracker.set_live_processes(live);
            for (const auto& event : events) {
                tracker.ingest(event);
            }
            tracker.prune(EngineClock::system().wall());
            const auto unbound = tracker.unbound_live_pids();
            print(ctx, "");
            print(ctx, "live clients bound to " + options.host + ": " +
                           describe_clients(tracker.clients()));
            print(ctx, "live " + std::string(config.profile.uses_freerdp() ? "FreeRDP" : "mstsc") +
                           " not bound to it: " + (unbound.empty() ? "none" : render(unbound)));
        }
        return 0;
    } catch (const std::exception& error) {
        ctx.err << error.what() << std::endl;
        return 1;
    }
}

} // namespace halvex::cli
