#pragma once

#include "platform/standin/procfs.hpp"

#include <optional>
#include <vector>

// The kernel's TCP sockets through its socket-diagnostics netlink family: the table that
// /proc/net/tcp and tcp6 print, without the walk of the whole socket hash that every read of
// those files costs (milliseconds on a machine with a large hash, whatever few sockets it holds).
namespace halvex::platform::standin::sock_diag {

// IPv4 rows, then IPv6, with their socket inodes and no owners; absent when the kernel offers
// no such query (the family missing, a sandbox refusing it) or an answer is cut short, so that
// the caller reads /proc instead. After one refusal the query is not tried again.
std::optional<std::vector<procfs::TcpRow>> read_tcp_rows();

} // namespace halvex::platform::standin::sock_diag
