#pragma once

#include "core/engine.hpp"
#include "platform/process.hpp"
#include "platform/tcp_table.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace halvex {

// The image name of the Remote Desktop client.
inline constexpr std::string_view MSTSC = "mstsc.exe";

// The running client processes, their TCP connections and their error dialogs. May be called
// from any thread. The one state kept between calls is what the client listing learnt of each
// process (name, creation time, by id and start), so that a tick reads only new processes.
class ProcessMonitor final : public Processes {
public:
    // `image_name` is matched ignoring case.
    explicit ProcessMonitor(std::string_view image_name = MSTSC);

    const std::string& image_name() const { return image_name_; }

    // Every running process of that image in this logon session with its creation time, by
    // ascending id: another session's client is not this one's to bind or close. A process
    // that ends or denies access while it is read is left out.
    LiveProcesses list_clients() override;
    // Members of `pids` owning an ESTABLISHED connection to `port` on one of `server_ips`
    // (exact text), or to any address when `server_ips` is empty. Empty for empty `pids`
    // without asking the system; absent when neither the IPv4 nor the IPv6 table can be read.
    // When one of them cannot, the other's answer stands, and the failure is logged once until
    // that table reads again.
    std::optional<std::set<std::int64_t>>
    pids_with_established_tcp(const std::set<std::int64_t>& pids,
                              const std::set<std::string>& server_ips, int port) override;
    // Members of `pids` owning an ESTABLISHED connection to one of `server_ips` (not empty) on a
    // port other than `port`. Empty for empty `pids` or addresses; absent, and one table's
    // failure handled, as for `pids_with_established_tcp`.
    std::optional<std::set<std::int64_t>>
    pids_with_established_tcp_elsewhere(const std::set<std::int64_t>& pids,
                                        const std::set<std::string>& server_ips, int port) override;
    // Members of `pids` owning a visible standard dialog box ("#32770"); no title or text is
    // looked at. Empty for empty `pids`; absent when the windows cannot be enumerated.
    std::optional<std::set<std::int64_t>>
    pids_with_dialog(const std::set<std::int64_t>& pids) override;

private:
    // Members of `pids` owning an ESTABLISHED connection that `wanted` accepts.
    std::optional<std::set<std::int64_t>>
    _established_owners(const std::set<std::int64_t>& pids,
                        const std::function<bool(const platform::TcpConnection&)>& wanted);
    void _note_tcp_failure(platform::AddressFamily family,
                           std::optional<platform::ErrorCode> error);

    std::string image_name_;
    std::mutex listing_mutex_; // also guards the two flags
    platform::ProcessListing listing_;
    bool ipv4_failure_logged_ = false;
    bool ipv6_failure_logged_ = false;
};

} // namespace halvex
