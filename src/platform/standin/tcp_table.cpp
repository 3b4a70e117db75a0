#include "platform/tcp_table.hpp"

#include "platform/standin/procfs.hpp"

namespace halvex::platform {

Result<std::vector<TcpConnection>> get_tcp_table() {
    // What was learnt of the owners, for every caller of the process.
    static standin::procfs::SocketOwnerCache owners(standin::procfs::PROC_ROOT);
    return standin::procfs::read_tcp_table(standin::procfs::PROC_ROOT, owners);
}

} // namespace halvex::platform
