#include "core/connection_tracker.hpp"

#include "core/rdp_events.hpp"

#include <algorithm>
#include <stdexcept>

namespace halvex {

ConnectionTracker::ConnectionTracker(const std::vector<std::string>& server_names,
                                     std::optional<int> port)
    : _port(port) {
    for (const auto& name : server_names) {
        if (auto parsed = parse_server_name(name)) {
            if (parsed->port) {
                _name_ports.emplace(parsed->host, *parsed->port);
            }
            _targets.insert(std::move(parsed->host));
        } else if (auto normalized = normalize_server(name)) {
            _targets.insert(std::move(*normalized)); // a GUID-like host is still a host here
        }
    }
    if (_targets.empty()) {
        throw std::invalid_argument("at least one server name is required");
    }
}

void ConnectionTracker::set_resolved_names(const std::set<std::string>& addresses) {
    std::set<std::string> resolved;
    for (const auto& address : addresses) {
        if (auto normalized = normalize_server(address)) {
            resolved.insert(std::move(*normalized));
        }
    }
    if (!resolved.empty()) {
        _resolved = std::move(resolved);
    }
}

void ConnectionTracker::set_live_processes(const LiveProcesses& live) {
    // The same processes as last time is the common case: update the times in place.
    const bool same =
        live.size() == _live.order.size() &&
        std::equal(live.begin(), live.end(), _live.order.begin(),
                   [](const auto& entry, std::int64_t pid) { return entry.first == pid; });
    if (same) {
        for (const auto& [pid, create_time] : live) {
            _live.index.at(pid) = create_time;
        }
        return;
    }
    _live.order.clear();
    _live.index.clear();
    for (const auto& [pid, create_time] : live) {
        _put_live(pid, create_time);
    }
}

void ConnectionTracker::_put_live(std::int64_t pid, double create_time) {
    const auto [it, inserted] = _live.index.insert_or_assign(pid, create_time);
    if (inserted) {
        _live.order.push_back(pid);
    }
}

bool ConnectionTracker::_is_target_host(const std::optional<std::string>& host) const {
    return host && (_targets.contains(*host) || _resolved.contains(*host));
}

bool ConnectionTracker::_is_target(const PidState& state) const {
    const auto& host = state.snapshot.server;
    if (!_is_target_host(host) || state.other_port) {
        return false;
    }
    if (!state.port) {
        return true; // no port shown: the client's connection decides (set_other_port)
    }
    const auto named = _name_ports.find(*host);
    if (named != _name_ports.end()) {
        return *state.port == named->second;
    }
    return !_port || *state.port == *_port;
}

ServerName ConnectionTracker::_canonical(ServerName name) const {
    if (const auto it = _aliases.find(name.host); it != _aliases.end()) {
        name.host = it->second;
    }
    return name;
}

std::optional<double> ConnectionTracker::_live_time(std::int64_t pid) const {
    if (const double* create_time = _live.find(pid)) {
        return *create_time;
    }
    return std::nullopt;
}

bool ConnectionTracker::_is_bound(std::int64_t pid, const PidState& state) const {
    return _live.find(pid) != nullptr && _is_target(state);
}

ConnectionTracker::PidState& ConnectionTracker::_state_for(std::int64_t pid, double fallback_time) {
    return _state_for(pid, fallback_time, _live_time(pid));
}

ConnectionTracker::PidState& ConnectionTracker::_state_for(std::int64_t pid, double fallback_time,
                                                           std::optional<double> live_time) {
    PidState* state = _pids.find(pid);
    const bool reused = state != nullptr && live_time &&
                        state->snapshot.create_time < *live_time - PID_REUSE_TOLERANCE_S;
    if (state != nullptr && !reused) {
        return *state;
    }
    // A state from an earlier process with this id is replaced in its place, unreported.
    PidState fresh;
    fresh.snapshot.pid = pid;
    fresh.snapshot.create_time = live_time && *live_time != 0.0 ? *live_time : fallback_time;
    if (reused) {
        *state = std::move(fresh);
        return *state;
    }
    _pids.order.push_back(pid);
    return _pids.index.emplace(pid, std::move(fresh)).first->second;
}

bool ConnectionTracker::ingest(const RdpEvent& event) {
    // An event older than the live process with its id was written by an earlier process.
    const auto live_time = _live_time(event.pid);
    if (live_time && event.time < *live_time - PID_REUSE_TOLERANCE_S) {
        return false;
    }

    auto named = parse_server_name(event.server_address());
    const bool has_activity = event.activity_id && !event.activity_id->empty();
    std::optional<ServerName> activity_server;
    if (has_activity) {
        if (const auto it = _activity_server.find(*event.activity_id);
            it != _activity_server.end()) {
            activity_server = it->second;
        }
    }
    PidState& state = _state_for(event.pid, event.time, live_time);
    ClientSnapshot& snapshot = state.snapshot;

    // A multi-transport event names the address the connection reached: for a connection
    // already bound, by its activity or its process, that is one more name of its server, not
    // another server. It carries no port.
    if (named && event.event_id == EVT_MULTI_TRANSPORT_INIT) {
        std::optional<std::string> bound_host =
            activity_server ? std::optional<std::string>(activity_server->host) : snapshot.server;
        if (bound_host && *bound_host != named->host) {
            const auto it = _aliases.find(named->host);
            // A name the monitored server already claimed stays the monitored server's.
            if (it == _aliases.end() || !_is_target_host(it->second)) {
                _aliases.insert_or_assign(named->host, *bound_host);
            }
            named.reset();
        } else if (bound_host) {
            named.reset(); // its own name again: the binding and its port hold
        } else {
            named->port.reset();
        }
    }

    std::optional<ServerName> server;
    if (named) {
        server = _canonical(std::move(*named));
        if (has_activity) {
            _activity_server.insert_or_assign(*event.activity_id, *server);
        }
    } else if (activity_server) {
        server = activity_server;
    }

    // The snapshot's server is the process's binding: keep it unless this event names one.
    if (server) {
        const bool same_host = snapshot.server == server->host;
        // A connection to another port stays another server's while the client names the host
        // without a port; a name with a port says for itself.
        if (!same_host || server->port) {
            state.other_port = false;
        }
        if (!same_host || server->port || !named) {
            state.port = server->port;
        }
        snapshot.server = server->host;
    }
    snapshot.last_event_time = event.time;
    if (is_attempt_event(event.event_id)) {
        snapshot.last_attempt_time = event.time;
    }

    switch (event.event_id) {
    case EVT_CONNECTING:
    case EVT_SSL_SUPPORT:
        if (snapshot.phase != ClientPhase::CONNECTED) {
            snapshot.phase = ClientPhase::CONNECTING;
        }
        break;
    case EVT_TRANSPORT_CONNECTED:
        snapshot.phase = ClientPhase::TRANSPORT_CONNECTED;
        break;
    case EVT_SESSION_CONNECTED:
        snapshot.phase = ClientPhase::CONNECTED;
        snapshot.connected_since = event.time;
        snapshot.session_id = find_data_item(event.data, "SessionId");
        break;
    case EVT_DISCONNECTED:
        snapshot.phase = ClientPhase::DISCONNECTED;
        snapshot.last_disconnect_time = event.time;
        snapshot.last_disconnect_reason = event.disconnect_reason();
        break;
    default:
        break;
    }
    return _is_target(state);
}

std::vector<ClientSnapshot> ConnectionTracker::prune(double snapshot_time) {
    std::vector<ClientSnapshot> exited;
    // Compacts the order in place; nothing is inserted while it runs. The survivors that are
    // live and bound are exactly the bound ids after the removals, so they are marked here.
    std::erase_if(_pids.order, [&](std::int64_t pid) {
        const auto it = _pids.index.find(pid);
        PidState& state = it->second;
        ClientSnapshot& snapshot = state.snapshot;
        const auto live_time = _live_time(pid);
        // Created from an event written after the process list was taken: not judged yet.
        if (!live_time && snapshot.create_time > snapshot_time) {
            return false;
        }
        const bool gone = !live_time || *live_time > snapshot.create_time + PID_REUSE_TOLERANCE_S;
        if (!gone) {
            snapshot.create_time = std::min(snapshot.create_time, *live_time);
            // Live and bound at the end of this prune: its exit will be reported.
            if (_is_target(state)) {
                _reported.insert(pid);
            }
            return false;
        }
        if (_reported.erase(pid) > 0) {
            exited.push_back(snapshot);
        }
        _pids.index.erase(it);
        return true;
    });
    return exited;
}

void ConnectionTracker::set_tcp_established(
    const std::optional<std::set<std::int64_t>>& pids_with_tcp) {
    for (const auto pid : _pids.order) {
        PidState& state = _pids.index.at(pid);
        if (_is_bound(pid, state)) {
            state.snapshot.tcp_established =
                pids_with_tcp ? std::optional<bool>(pids_with_tcp->contains(pid)) : std::nullopt;
        }
    }
}

void ConnectionTracker::set_error_dialogs(
    const std::optional<std::set<std::int64_t>>& pids_with_dialog) {
    for (const auto pid : _pids.order) {
        PidState& state = _pids.index.at(pid);
        if (_is_bound(pid, state)) {
            state.snapshot.error_dialog = pids_with_dialog
                                              ? std::optional<bool>(pids_with_dialog->contains(pid))
                                              : std::nullopt;
        }
    }
}

std::vector<std::int64_t> ConnectionTracker::bound_pids() const {
    std::vector<std::int64_t> result;
    for (const auto pid : _pids.order) {
        if (_is_bound(pid, _pids.index.at(pid))) {
            result.push_back(pid);
        }
    }
    return result;
}

std::vector<ClientSnapshot> ConnectionTracker::clients() const {
    std::vector<ClientSnapshot> result;
    for (const auto pid : _pids.order) {
        const PidState& state = _pids.index.at(pid);
        if (_is_bound(pid, state)) {
            result.push_back(state.snapshot.copy());
        }
    }
    return result;
}

std::vector<std::int64_t> ConnectionTracker::unbound_live_pids() const {
    std::vector<std::int64_t> result;
    for (const auto pid : _live.order) {
        const PidState* state = _pids.find(pid);
        // A live process bound to another server is neither ours nor unbound.
        if (state == nullptr || !state->snapshot.server) {
            result.push_back(pid);
        }
    }
    return result;
}

std::vector<std::int64_t> ConnectionTracker::open_port_pids() const {
    std::vector<std::int64_t> result;
    for (const auto pid : _pids.order) {
        const PidState& state = _pids.index.at(pid);
        if (!state.port && _is_bound(pid, state)) {
            result.push_back(pid);
        }
    }
    return result;
}

void ConnectionTracker::set_other_port(const std::set<std::int64_t>& pids) {
    for (const auto pid : pids) {
        PidState* state = _pids.find(pid);
        if (state != nullptr && _live.find(pid) != nullptr && !state->port) {
            state->other_port = true;
        }
    }
}

void ConnectionTracker::bind_by_tcp(std::int64_t pid, const std::string& server) {
    const auto live_time = _live_time(pid);
    if (!live_time) {
        return;
    }
    PidState& state = _state_for(pid, *live_time);
    // The connection is evidence of a session, not a confirmation: the phase stays as it is.
    // It went to this server's port, so the port is known.
    if (!state.snapshot.server) {
        state.snapshot.server = normalize_server(server);
        state.port = _port;
    }
}

void ConnectionTracker::bind_launched(std::int64_t pid, double create_time,
                                      const std::string& server) {
    // Live until the next process list, so the new client is watched from its first tick on.
    if (_live.find(pid) == nullptr) {
        _put_live(pid, create_time);
    }
    PidState& state = _state_for(pid, create_time);
    state.snapshot.server = normalize_server(server);
    state.port = _port;
    state.other_port = false;
}

} // namespace halvex
