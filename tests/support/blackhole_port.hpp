#pragma once

// A loopback port that swallows connection attempts: it listens, but its accept queue is kept
// full, so the kernel drops every further SYN and a client's connect hangs as it does towards a
// firewalled server. Linux only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace halvex::test {

class BlackholePort {
public:
    BlackholePort() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            ::listen(listener_, 0) != 0) {
            throw std::runtime_error("blackhole port: bind/listen failed");
        }
        port_ = ntohs(address.sin_port);
        // Fill the queue until a connection no longer completes; that one stays pending too.
        for (int i = 0; i < 16; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            fillers_.push_back(fd);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            pollfd wait{fd, POLLOUT, 0};
            if (::poll(&wait, 1, 300) == 0) {
                return;
            }
        }
        throw std::runtime_error("blackhole port: the accept queue never filled");
    }
    ~BlackholePort() {
        for (const int fd : fillers_) {
            ::close(fd);
        }
        ::close(listener_);
    }
    BlackholePort(const BlackholePort&) = delete;
    BlackholePort& operator=(const BlackholePort&) = delete;

    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

} // namespace halvex::test
