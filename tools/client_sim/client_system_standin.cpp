// The client's system on the stand-in: POSIX sockets, and windows and events in the stand-in's
// database.
#include "platform/standin/hooks.hpp"
#include "rdp_client.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace halvex::sim {
namespace {

// Gives the simulated client one TCP connection and up to two windows. connect_to tries a host's
// addresses in turn and yields a blocking socket, which StandinSystem keeps for its later sends,
// receives and peer lookup, so those need a successful connect first. Both windows are optional
// handles that stay empty until opened, and close_posted polls whichever exist for a close
// message. Failures to open a window are printed and do not throw.
constexpr const char* MAIN_WINDOW_CLASS = "TscShellContainerClass";

// Adding a half before the truncating cast rounds to the nearest millisecond: 0.0006 s becomes 1,
// not 0, which poll would take as "do not wait".
int milliseconds(double seconds) {
    return static_cast<int>(seconds * 1000.0 + 0.5);
}

// An open socket; closed on destruction.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    // The source is left at -1, so that only one object ever closes the descriptor.
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            // The descriptor held so far is closed first, or it would leak; the self-check keeps
            // an object from closing the one it is to retain.
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            // Makes a second close harmless: the number may already belong to another file when
            // the destructor runs after disconnect().
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

// Connects to one of the host's addresses within the time limit.
Socket connect_to(const std::string& host, int port, double timeout_s) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return {};
    }
    Socket result;
    // Each "continue" destroys the candidate and so closes its socket before the next address is
    // tried.
    for (const addrinfo* a = found; a != nullptr && !result.is_open(); a = a->ai_next) {
        Socket candidate(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (!candidate.is_open()) {
            continue;
        }
        // Non-blocking mode makes connect return at once, so that poll can bound the wait; the old
        // flags are put back on success because later sends and receives are meant to block.
        const int flags = ::fcntl(candidate.fd(), F_GETFL);
        ::fcntl(candidate.fd(), F_SETFL, flags | O_NONBLOCK);
        if (::connect(candidate.fd(), a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                continue;
            }
            pollfd p{candidate.fd(), POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            // A refused connection also ends the poll, so only SO_ERROR tells success from
            // failure; a poll result of 0 is a timeout.
            if (::poll(&p, 1, milliseconds(timeout_s)) != 1 ||
                ::getsockopt(candidate.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
                error != 0) {
                continue;
            }
        }
        ::fcntl(candidate.fd(), F_SETFL, flags);
        result = std::move(candidate);
    }
    freeaddrinfo(found);
    return result;
}

class StandinSystem final : public ClientSystem {
public:
    ~StandinSystem() override {
        for (const auto& window : {main_window_, dialog_}) {
            if (window) {
                // An exception leaving a destructor would end the program. Catching it per window
                // also lets the dialog be removed when the main window's removal fails.
                try {
                    platform::standin::destroy_window(*window);
                } catch (const std::exception&) {
                    // Windows of an ended program do not exist anyway.
                }
            }
        }
    }

    std::uint32_t pid() const override { return static_cast<std::uint32_t>(::getpid()); }

    std::string user_name() const override {
        const char* user = std::getenv("USER");
        return user != nullptr ? user : "user";
    }

    bool open_main_window(const std::string& title) override {
        try {
            main_window_ = platform::standin::create_window(pid(), MAIN_WINDOW_CLASS, title);
            return true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "mstsc: cannot open the window: %s\n", e.what());
            return false;
        }
    }

    void open_dialog(const std::string& title) override {
        try {
            dialog_ = platform::standin::create_window(pid(), platform::DIALOG_CLASS, title);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "mstsc: cannot open the dialog: %s\n", e.what());
        }
    }

    bool close_posted() override {
        bool closed = false;
        // Both windows are read even after a close was found, and a close to either one counts.
        for (const auto& window : {main_window_, dialog_}) {
            if (!window) {
                continue;
            }
            try {
                for (const auto message : platform::standin::take_posted_messages(*window)) {
                    closed = closed || message == platform::MESSAGE_CLOSE;
                }
            } catch (const std::exception&) {
                // Unreadable right now; the next poll tries again.
            }
        }
        return closed;
    }

    bool abandoned() const override {
        std::error_code ignored;
        // The error_code overload does not throw; a path that cannot be examined reads as missing
        // and so counts as abandoned.
        return !std::filesystem::exists(platform::standin::database_path(), ignored);
    }

    // 0.1 s becomes 100000 microseconds. A handled signal cuts the sleep short.
    void wait(double seconds) override { ::usleep(static_cast<useconds_t>(seconds * 1e6)); }

    void write_event(const event_table::EventToWrite& event) override {
        platform::standin::write_event(event);
    }

    bool connect(const std::string& host, int port, double timeout_s) override {
        // The assignment closes any earlier connection, and a failed attempt leaves the socket
        // closed.
        socket_ = connect_to(host, port, timeout_s);
        return socket_.is_open();
    }

    std::string peer_address() const override {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        char host[NI_MAXHOST] = {};
        // Gives the numeric address without a name lookup, or an empty string when the socket is
        // not connected.
        if (::getpeername(socket_.fd(), reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
            ::getnameinfo(reinterpret_cast<sockaddr*>(&peer), size, host, sizeof host, nullptr, 0,
                          NI_NUMERICHOST) != 0) {
            return {};
        }
        return host;
    }

    bool send(const std::string& text) override {
        // MSG_NOSIGNAL turns a write to a lost connection into an error instead of a SIGPIPE that
        // would end the process. A partial send counts as failure: 10 of 12 bytes gives false.
        return ::send(socket_.fd(), text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }

    bool readable(double timeout_s) override {
        pollfd p{socket_.fd(), POLLIN, 0};
        // A hang-up or socket error also makes poll return 1, so true may mean that receive will
        // give 0 (closed by the peer) or -1 rather than data.
        return ::poll(&p, 1, milliseconds(timeout_s)) == 1;
    }

    long receive(char* buffer, std::size_t size) override {
        return static_cast<long>(::recv(socket_.fd(), buffer, size, 0));
    }

    void disconnect() override { socket_.close(); }

private:
    std::optional<platform::WindowHandle> main_window_;
    std::optional<platform::WindowHandle> dialog_;
    Socket socket_;
};

} // namespace

std::unique_ptr<ClientSystem> make_client_system() {
    return std::make_unique<StandinSystem>();
}

} // namespace halvex::sim
