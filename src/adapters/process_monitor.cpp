/*
 * Finds the client's processes and picks out those that own certain TCP connections or a visible
 * dialog box. list_clients supplies ids with creation times; the other queries take a set of ids
 * and return a subset of it, keeping "none found" (an empty set) apart from "could not look"
 * (nullopt). Both TCP queries differ only in the predicate they hand to _established_owners, which
 * reads the tables afresh on each call. One mutex guards the process listing and the logging
 * flags.
 */
#include "adapters/process_monitor.hpp"

#include "adapters/text.hpp"
#include "core/log.hpp"
#include "platform/process.hpp"
#include "platform/tcp_table.hpp"
#include "platform/window.hpp"

#include <algorithm>

namespace halvex {

// The name is lowered once here and compared with lowered names later. listing_ is built from
// image_name_, so image_name_ has to stay declared before it in the class.
ProcessMonitor::ProcessMonitor(std::string_view image_name)
    : image_name_(adapters::ascii_lower(image_name)), listing_(image_name_) {}

LiveProcesses ProcessMonitor::list_clients() {
    // Only the client's processes are opened for their creation time, and only once each.
    auto processes = [this] {
        // The lock ends with the lambda: the filtering and sorting below work on a local result
        // and hold up no other thread.
        const std::lock_guard lock(listing_mutex_);
        return listing_.list().value();
    }();
    LiveProcesses clients;
    for (const auto& process : processes) {
        // A process whose creation time cannot be read cannot be told from a later one with
        // the same id, so it is left out like one that vanished.
        if (process.create_time && adapters::ascii_lower(process.image_name) == image_name_) {
            clients.emplace_back(static_cast<std::int64_t>(process.pid), *process.create_time);
        }
    }
    std::sort(clients.begin(), clients.end());
    return clients;
}

std::optional<std::set<std::int64_t>>
ProcessMonitor::pids_with_established_tcp(const std::set<std::int64_t>& pids,
                                          const std::set<std::string>& server_ips, int port) {
    if (pids.empty()) {
        return std::set<std::int64_t>{};
    }
    // An empty server_ips widens the match to any remote address with that port, whereas the
    // "elsewhere" query answers an empty set for it.
    return _established_owners(pids, [&](const platform::TcpConnection& connection) {
        return !connection.remote_address.empty() && connection.remote_port == port &&
               (server_ips.empty() || server_ips.contains(connection.remote_address));
    });
}

std::optional<std::set<std::int64_t>> ProcessMonitor::pids_with_established_tcp_elsewhere(
    const std::set<std::int64_t>& pids, const std::set<std::string>& server_ips, int port) {
    if (pids.empty() || server_ips.empty()) {
        return std::set<std::int64_t>{};
    }
    return _established_owners(pids, [&](const platform::TcpConnection& connection) {
        return connection.remote_port != port && server_ips.contains(connection.remote_address);
    });
}

std::optional<std::set<std::int64_t>> ProcessMonitor::_established_owners(
    const std::set<std::int64_t>& pids,
    const std::function<bool(const platform::TcpConnection&)>& wanted) {
    // Both results are noted before deciding, so each family's flag follows its own table even
    // when the call ends in nullopt.
    const auto tables = platform::read_tcp_tables();
    _note_tcp_failure(platform::AddressFamily::IPV4, tables.ipv4_error);
    _note_tcp_failure(platform::AddressFamily::IPV6, tables.ipv6_error);
    if (tables.ipv4_error && tables.ipv6_error) {
        return std::nullopt;
    }
    // One family's table read: its answer stands.
    std::set<std::int64_t> found;
    for (const auto& connection : tables.connections) {
        const auto owner = static_cast<std::int64_t>(connection.owning_pid);
        // The id and state tests come first, so the predicate sees only established connections of
        // the asked processes. The set keeps an owner once however many connections match.
        if (pids.contains(owner) && connection.state == platform::TcpState::ESTABLISHED &&
            wanted(connection)) {
            found.insert(owner);
        }
    }
    return found;
}

void ProcessMonitor::_note_tcp_failure(platform::AddressFamily family,
                                       std::optional<platform::ErrorCode> error) {
    const std::lock_guard lock(listing_mutex_);
    auto& logged =
        family == platform::AddressFamily::IPV4 ? ipv4_failure_logged_ : ipv6_failure_logged_;
    // A good read rearms the warning: fail, fail, success, fail logs twice, on the first and the
    // last failure.
    if (!error) {
        logged = false;
        return;
    }
    if (!logged) {
        logged = true;
        Logger("halvex.adapters.system")
            .warning("the {} TCP table cannot be read ({}); the connection check goes on with the "
                     "other one",
                     family == platform::AddressFamily::IPV4 ? "IPv4" : "IPv6",
                     platform::format_error(*error));
    }
}

std::optional<std::set<std::int64_t>>
ProcessMonitor::pids_with_dialog(const std::set<std::int64_t>& pids) {
    if (pids.empty()) {
        return std::set<std::int64_t>{};
    }
    // Failure to enumerate is reported as nullopt, since an empty set would claim that no dialog
    // is open.
    const auto windows = platform::enum_windows();
    if (!windows) {
        return std::nullopt;
    }
    std::set<std::int64_t> found;
    for (const auto window : windows.value()) {
        // A window that closes during the walk is simply passed over.
        if (!platform::is_window_visible(window)) {
            continue;
        }
        const auto window_class = platform::get_class_name(window);
        if (!window_class || window_class.value() != platform::DIALOG_CLASS) {
            continue;
        }
        const auto owner = platform::get_window_process_id(window);
        // A window whose owner cannot be read is skipped like one of a foreign process; it does
        // not fail the whole query.
        if (owner && pids.contains(static_cast<std::int64_t>(owner.value()))) {
            found.insert(owner.value());
        }
    }
    return found;
}

} // namespace halvex
