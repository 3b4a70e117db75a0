#include "platform/tcp_table.hpp"

#include "platform/standin/procfs.hpp"
#include "platform/standin/sock_diag.hpp"

namespace halvex::platform {

TcpTables read_tcp_tables() {
    // What was learnt of the owners, for every caller of the process.
    static standin::procfs::SocketOwnerCache owners(standin::procfs::PROC_ROOT);
    // The same table as /proc/net/tcp{,6} at a fraction of the kernel's cost; the files when
    // the query is not offered.
    if (auto rows = standin::sock_diag::read_tcp_rows()) {
        owners.assign(*rows);
        return TcpTables{standin::procfs::connections_of(std::move(*rows)), {}, {}};
    }
    return standin::procfs::read_tcp_tables(standin::procfs::PROC_ROOT, owners);
}

} // namespace halvex::platform
