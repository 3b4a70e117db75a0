// A name server that never answers: listens for DNS over UDP and TCP on port 53 of the given
// loopback address, counts what arrives and replies to nothing. Prints "ready" once both
// sockets listen; appends one line per query to the count file. Runs until killed.
//
//   dead_name_server ADDRESS COUNT-FILE
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

int bound_socket(int type, const in_addr& address) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(53);
    where.sin_addr = address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 64) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: dead_name_server ADDRESS COUNT-FILE\n");
        return 2;
    }
    in_addr address{};
    if (::inet_pton(AF_INET, argv[1], &address) != 1) {
        std::fprintf(stderr, "dead_name_server: not an IPv4 address: %s\n", argv[1]);
        return 2;
    }
    const int udp = bound_socket(SOCK_DGRAM, address);
    const int tcp = bound_socket(SOCK_STREAM, address);
    if (udp < 0 || tcp < 0) {
        std::perror("dead_name_server: bind");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // Accepted connections are kept open and never answered.
    std::vector<pollfd> watched{{udp, POLLIN, 0}, {tcp, POLLIN, 0}};
    for (;;) {
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            continue;
        }
        if (watched[0].revents & POLLIN) {
            char buffer[1500];
            if (::recv(udp, buffer, sizeof buffer, 0) > 0) {
                std::ofstream(argv[2], std::ios::app) << "udp\n";
            }
        }
        if (watched[1].revents & POLLIN) {
            const int client = ::accept4(tcp, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                watched.push_back({client, POLLIN, 0});
                std::ofstream(argv[2], std::ios::app) << "tcp\n";
            }
        }
        for (std::size_t i = 2; i < watched.size(); ++i) {
            if (watched[i].revents & (POLLIN | POLLHUP)) {
                char buffer[1500];
                if (::recv(watched[i].fd, buffer, sizeof buffer, 0) <= 0) {
                    ::close(watched[i].fd);
                    watched.erase(watched.begin() + static_cast<std::ptrdiff_t>(i));
                    --i;
                }
            }
        }
    }
}
