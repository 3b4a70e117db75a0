#include "platform/standin/sock_diag.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace halvex::platform::standin::sock_diag {
namespace {

// A refusal (no such protocol, not permitted) lasts for the process's life.
std::atomic<bool> refused{false};

class NetlinkSocket {
public:
    NetlinkSocket() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~NetlinkSocket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;

    int fd() const { return fd_; }

private:
    int fd_;
};

std::string address_text(int af, const std::uint32_t (&words)[4]) {
    char buffer[INET6_ADDRSTRLEN];
    return inet_ntop(af, words, buffer, sizeof buffer) != nullptr ? std::string(buffer)
                                                                  : std::string();
}

enum class Dump { COMPLETE, FAILED, REFUSED };

// Appends the rows of one family; the answer is a series of datagrams ending in NLMSG_DONE.
Dump dump_family(int af, std::vector<procfs::TcpRow>& rows) {
    const NetlinkSocket socket;
    if (socket.fd() < 0) {
        return errno == EPROTONOSUPPORT || errno == EAFNOSUPPORT || errno == EACCES ||
                       errno == EPERM
                   ? Dump::REFUSED
                   : Dump::FAILED;
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.request.sdiag_family = static_cast<std::uint8_t>(af);
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0U; // every state, as the files list them
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.fd(), &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof query)) {
        return Dump::FAILED;
    }
    const AddressFamily family = af == AF_INET ? AddressFamily::IPV4 : AddressFamily::IPV6;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        iovec part{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        ssize_t got = ::recvmsg(socket.fd(), &message, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || (message.msg_flags & MSG_TRUNC) != 0) {
            return Dump::FAILED;
        }
        auto remaining = static_cast<unsigned>(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_type == NLMSG_DONE) {
                return Dump::COMPLETE;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                // The kernel without TCP diagnostics answers ENOENT to the family.
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                const bool missing = header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) &&
                                     (error->error == -ENOENT || error->error == -EPERM ||
                                      error->error == -EOPNOTSUPP);
                return missing ? Dump::REFUSED : Dump::FAILED;
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                continue;
            }
            const auto* socket_info = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            procfs::TcpRow row;
            row.connection.family = family;
            row.connection.state = procfs::state_from_linux(socket_info->idiag_state);
            row.connection.local_address = address_text(af, socket_info->id.idiag_src);
            row.connection.local_port = ntohs(socket_info->id.idiag_sport);
            row.connection.remote_address = address_text(af, socket_info->id.idiag_dst);
            row.connection.remote_port = ntohs(socket_info->id.idiag_dport);
            row.inode = socket_info->idiag_inode;
            rows.push_back(std::move(row));
        }
    }
}

} // namespace

std::optional<std::vector<procfs::TcpRow>> read_tcp_rows() {
    if (refused.load(std::memory_order_relaxed)) {
        return std::nullopt;
    }
    std::vector<procfs::TcpRow> rows;
    for (const int af : {AF_INET, AF_INET6}) {
        const auto outcome = dump_family(af, rows);
        if (outcome == Dump::REFUSED && af == AF_INET) {
            refused.store(true, std::memory_order_relaxed);
            return std::nullopt;
        }
        // A kernel without IPv6 has no tcp6 either: no IPv6 rows, as with the files.
        if (outcome == Dump::FAILED) {
            return std::nullopt;
        }
    }
    return rows;
}

} // namespace halvex::platform::standin::sock_diag
