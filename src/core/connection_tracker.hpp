#pragma once

#include "core/models.hpp"
#include "core/rdp_events.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace halvex {

// Slack allowed between a process's creation time and the times of its events or of a later
// sighting of the same process id; Windows reuses process ids.
inline constexpr double PID_REUSE_TOLERANCE_S = 2.0;

// Live client processes: process id -> creation time (seconds since the epoch), in the order
// the caller listed them.
using LiveProcesses = std::vector<std::pair<std::int64_t, double>>;

// Correlates client events with live client processes and keeps one snapshot per client of
// the monitored server. Pure: no platform call, no clock. Used by one thread at a time.
//
// A server has several names: the host and aliases it was given, the addresses they resolve to,
// and every address a client's multi-transport event (1102) gave for a connection already
// bound to it. The port is part of a server's name where something shows it: a client that
// named the host with another port, or whose TCP connection goes to another port of it, is
// another server's.
class ConnectionTracker {
public:
    // `port`: the monitored server's port; absent compares hosts only (a name with a port
    // still brings its own). Throws std::invalid_argument "at least one server name is
    // required" when no name is left after normalisation.
    explicit ConnectionTracker(const std::vector<std::string>& server_names,
                               std::optional<int> port = std::nullopt);

    // Replaces the live process list. A process id listed twice keeps its first position and
    // its last creation time.
    void set_live_processes(const LiveProcesses& live);

    // Applies one event; true when it belongs to the monitored server.
    bool ingest(const RdpEvent& event);

    // Forgets processes that are gone; returns copies of the monitored ones that exited.
    std::vector<ClientSnapshot> prune(double snapshot_time);

    // Absent marks every bound client's flag as not determined.
    void set_tcp_established(const std::optional<std::set<std::int64_t>>& pids_with_tcp);
    void set_error_dialogs(const std::optional<std::set<std::int64_t>>& pids_with_dialog);

    // Live processes bound to the monitored server, in first-seen order.
    std::vector<std::int64_t> bound_pids() const;
    // Copies of the bound processes' snapshots, same order.
    std::vector<ClientSnapshot> clients() const;
    // Live processes without a server, in the live list's order.
    std::vector<std::int64_t> unbound_live_pids() const;

    // Gives a server to a live process that has none, on the evidence of its TCP connection.
    void bind_by_tcp(std::int64_t pid, const std::string& server);
    // Binds a process just launched by the engine, before its first event arrives.
    void bind_launched(std::int64_t pid, double create_time, const std::string& server);

    // The addresses the monitored server's host and aliases resolve to now: names of it until
    // the next call. An empty set (a failed resolution) keeps the previous ones.
    void set_resolved_names(const std::set<std::string>& addresses);

    // Live clients of the monitored host whose events showed no port: their TCP connection
    // decides whether they are the monitored server's.
    std::vector<std::int64_t> open_port_pids() const;
    // These processes hold a connection to another port of the host: another server's clients
    // for the rest of their life, unless an event of theirs names this server's port.
    void set_other_port(const std::set<std::int64_t>& pids);

    // Normalised names of the monitored server as configured.
    const std::set<std::string>& targets() const { return _targets; }

private:
    // Insertion-ordered map of process id -> value: the order vector holds exactly the keys of
    // the index, so lookups are O(1) and a full pass is linear.
    template <typename Value> struct OrderedMap {
        std::vector<std::int64_t> order;
        std::unordered_map<std::int64_t, Value> index;

        Value* find(std::int64_t pid) {
            const auto it = index.find(pid);
            return it == index.end() ? nullptr : &it->second;
        }
        const Value* find(std::int64_t pid) const {
            const auto it = index.find(pid);
            return it == index.end() ? nullptr : &it->second;
        }
    };

    // One process id: its snapshot, whose server is the host it is bound to, and what else
    // tells its server apart.
    struct PidState {
        ClientSnapshot snapshot;
        std::optional<int> port; // shown by its naming event
        bool other_port = false; // connected to another port of the host
    };

    bool _is_target_host(const std::optional<std::string>& host) const;
    bool _is_target(const PidState& state) const;
    // A name as the tracker knows it: an address learnt for a server stands for that server.
    ServerName _canonical(ServerName name) const;
    std::optional<double> _live_time(std::int64_t pid) const;
    bool _is_bound(std::int64_t pid, const PidState& state) const;
    PidState& _state_for(std::int64_t pid, double fallback_time);
    PidState& _state_for(std::int64_t pid, double fallback_time, std::optional<double> live_time);
    void _put_live(std::int64_t pid, double create_time);

    std::set<std::string> _targets;
    std::optional<int> _port;
    // Ports that configured names showed themselves.
    std::unordered_map<std::string, int> _name_ports;
    std::set<std::string> _resolved;
    // Address from a 1102 -> the host of the server whose connection it belonged to.
    std::unordered_map<std::string, std::string> _aliases;
    std::unordered_map<std::string, ServerName> _activity_server;
    OrderedMap<PidState> _pids;
    OrderedMap<double> _live;
    std::unordered_set<std::int64_t> _reported;
};

} // namespace halvex
