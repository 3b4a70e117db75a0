/*
 * Gets the connections by handing PROC_ROOT to the procfs reader, whose result or failure passes
 * through unchanged.
 */
#include "platform/tcp_table.hpp"

#include "platform/standin/procfs.hpp"

namespace halvex::platform {

Result<std::vector<TcpConnection>> get_tcp_table() {
    return standin::procfs::read_tcp_table(standin::procfs::PROC_ROOT);
}

} // namespace halvex::platform
