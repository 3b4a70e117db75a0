/*
 * Plays one Remote Desktop client against a server that speaks a small line protocol over TCP, and
 * records each stage as an event. run() opens the main window, connects once, then alternates
 * between holding a session and reconnecting until it is closed or gives up. The steps share the
 * connection, the window handles and the activity id, and tell run() how they ended through an
 * Outcome. Holding and pausing poll for a close request; connecting and logging on do not, so a
 * close arriving then is noticed at the next pause or hold.
 */
#include "rdp_client.hpp"

#include "core/rdp_events.hpp"
#include "platform/standin/hooks.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <netdb.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace halvex::sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int REASON_USER_CLOSED = 1;
constexpr int REASON_SOCKET_CONNECT_FAILED = 516; // 0x204
constexpr int REASON_LOGIN_FAILED = 2055;
// For a connection that breaks before the logon is answered; the loss of an established session
// reports timings_.loss_reason instead.
constexpr int REASON_CONNECTION_LOST = 2308;
constexpr const char* MAIN_WINDOW_CLASS = "TscShellContainerClass";
constexpr const char* DOMAIN_NAME = "HALVEXSIM";

// Wall-clock seconds for the event times. Deadlines use the steady Clock, which does not move when
// the system time is changed.
double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Rounds to the nearest millisecond for poll(): 0.1 s gives 100, and less than half a millisecond
// gives 0, which makes poll() return at once.
int milliseconds(double seconds) {
    return static_cast<int>(seconds * 1000.0 + 0.5);
}

// Builds a random UUID of version 4 in 8-4-4-4-12 form. The literal 4 in the format is the version
// digit, and 0x8000 with 14 random bits makes the fourth group run from 8000 to BFFF, as the
// variant requires. The text is 36 characters, so it fits the buffer with its terminator.
std::string new_activity_id() {
    std::random_device device;
    std::mt19937_64 random(device());
    const auto high = random();
    const auto low = random();
    char text[40];
    std::snprintf(text, sizeof text, "%08llX-%04llX-4%03llX-%04llX-%012llX",
                  static_cast<unsigned long long>(high >> 32),
                  static_cast<unsigned long long>((high >> 16) & 0xFFFF),
                  static_cast<unsigned long long>(high & 0x0FFF),
                  static_cast<unsigned long long>(0x8000 | ((low >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
    return text;
}

// Connects to one of the host's addresses within the time limit.
Connection connect_to(const std::string& host, int port, double timeout_s) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return {};
    }
    Connection result;
    // The first address that connects ends the loop; a candidate left behind by continue closes
    // its socket as it goes out of scope.
    for (const addrinfo* a = found; a != nullptr && !result.is_open(); a = a->ai_next) {
        Connection candidate(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (!candidate.is_open()) {
            continue;
        }
        // Non-blocking only for the connect, so that poll() can limit the wait; the saved flags
        // are put back before the socket is handed on, because later sends expect a blocking one.
        const int flags = ::fcntl(candidate.fd(), F_GETFL);
        ::fcntl(candidate.fd(), F_SETFL, flags | O_NONBLOCK);
        if (::connect(candidate.fd(), a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                continue;
            }
            pollfd p{candidate.fd(), POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            // A socket also becomes writable when its connect fails, so SO_ERROR must be read to
            // tell failure from success.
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

// One line from the server within the time limit; absent on a closed connection or time-out.
std::optional<std::string> read_line(const Connection& connection, double timeout_s) {
    std::string line;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeout_s));
    // Bounds what a server can make the client store: 255 characters and a newline still give a
    // line, while a 256th character ends in an absent result.
    while (line.size() < 256) {
        const auto left = std::chrono::duration<double>(deadline - Clock::now()).count();
        pollfd p{connection.fd(), POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, milliseconds(left)) != 1) {
            return std::nullopt;
        }
        char c = 0;
        // Reads one byte at a time so that nothing after the newline is taken from the socket;
        // those bytes stay for hold_session().
        if (::recv(connection.fd(), &c, 1, 0) != 1) {
            return std::nullopt;
        }
        if (c == '\n') {
            return line;
        }
        line.push_back(c);
    }
    return std::nullopt;
}

} // namespace

Connection& Connection::operator=(Connection&& other) noexcept {
    // Without this check a self-move would close the connection it is meant to keep.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Connection::~Connection() {
    close();
}

void Connection::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Resetting to -1 makes a second close(), such as the destructor's, do nothing instead of
        // closing a descriptor number that may have been reused.
        fd_ = -1;
    }
}

// The stop flag is held by reference and must outlive the client. The activity id is drawn once,
// so the events of all reconnects carry the same one.
RdpClient::RdpClient(ClientTarget target, ClientTimings timings, const std::atomic<bool>& stop)
    : target_(std::move(target)), timings_(timings), stop_(stop), activity_id_(new_activity_id()),
      pid_(static_cast<std::uint32_t>(::getpid())) {}

RdpClient::~RdpClient() {
    for (const auto& window : {main_window_, dialog_}) {
        if (window) {
            // An exception must not leave a destructor, and a failure on one window must not keep
            // the other from being destroyed.
            try {
                platform::standin::destroy_window(*window);
            } catch (const std::exception&) {
                // Windows of an ended program do not exist anyway.
            }
        }
    }
}

void RdpClient::write(int event_id, std::vector<std::pair<std::string, std::string>> data) {
    // A failed write is only reported, so the client carries on without that event.
    try {
        platform::standin::write_event(
            {std::string(CHANNEL), event_id, now(), pid_, activity_id_, std::move(data)});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mstsc: cannot write event %d: %s\n", event_id, e.what());
    }
}

bool RdpClient::close_requested() {
    // A stand-in root that was removed (a finished test) leaves nobody to close the window.
    std::error_code ignored;
    // The error_code overload does not throw; it returns false on an error, so a path that cannot
    // be examined ends the client too.
    if (stop_ || !std::filesystem::exists(platform::standin::database_path(), ignored)) {
        return true;
    }
    bool closed = false;
    for (const auto& window : {main_window_, dialog_}) {
        if (!window) {
            continue;
        }
        try {
            // All messages of both windows are gone through, even after a close was found. With
            // ignores_close a close is dropped here, while the stop flag above still ends the
            // client.
            for (const auto message : platform::standin::take_posted_messages(*window)) {
                closed = closed || (message == platform::MESSAGE_CLOSE && !timings_.ignores_close);
            }
        } catch (const std::exception&) {
            // Unreadable right now; the next poll tries again.
        }
    }
    return closed;
}

bool RdpClient::pause(double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    while (true) {
        // Checked before the time, so even a pause of zero seconds notices a close once.
        if (close_requested()) {
            return false;
        }
        const auto left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0) {
            return true;
        }
        ::usleep(static_cast<useconds_t>(std::min(left, timings_.poll_interval_s) * 1e6));
    }
}

RdpClient::Outcome RdpClient::connect_once() {
    write(EVT_CONNECTING, {{"Value", target_.address}});
    connection_ = connect_to(target_.host, target_.port, timings_.connect_timeout_s);
    if (!connection_.is_open()) {
        write(EVT_TCP_STATE);
        write(EVT_DISCONNECTED, {{"Value", std::to_string(REASON_SOCKET_CONNECT_FAILED)}});
        return Outcome::FAILED;
    }
    write(EVT_SSL_SUPPORT);
    write(EVT_TRANSPORT_CONNECTED);
    const char* user = std::getenv("USER");
    const std::string logon = std::string("LOGON ") + (user != nullptr ? user : "user") + "\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the process before the event is written.
    if (::send(connection_.fd(), logon.data(), logon.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(logon.size())) {
        connection_.close();
        write(EVT_DISCONNECTED, {{"Value", std::to_string(REASON_CONNECTION_LOST)}});
        return Outcome::FAILED;
    }
    const auto answer = read_line(connection_, timings_.connect_timeout_s);
    // Tests for a prefix: "OK 2" logs on with session id "2", the text from the fourth character
    // on.
    if (answer && answer->rfind("OK ", 0) == 0) {
        write(EVT_SESSION_CONNECTED,
              {{"SessionId", answer->substr(3)}, {"DomainName", DOMAIN_NAME}});
        return Outcome::LOGGED_ON;
    }
    connection_.close();
    // Only an exact DENIED counts as a refusal, which run() does not retry; a time-out, a closed
    // connection or other text counts as FAILED.
    if (answer && *answer == "DENIED") {
        write(EVT_DISCONNECTED, {{"Value", std::to_string(REASON_LOGIN_FAILED)}});
        return Outcome::DENIED;
    }
    write(EVT_DISCONNECTED, {{"Value", std::to_string(REASON_CONNECTION_LOST)}});
    return Outcome::FAILED;
}

RdpClient::Outcome RdpClient::hold_session() {
    while (true) {
        if (close_requested()) {
            // The user closed the window: the client says so before it ends.
            write(EVT_DISCONNECTED, {{"Value", std::to_string(REASON_USER_CLOSED)}});
            connection_.close();
            return Outcome::CLOSED;
        }
        pollfd p{connection_.fd(), POLLIN, 0};
        // The poll is also the delay between two close checks, so a quiet session notices a close
        // after about one poll interval.
        if (::poll(&p, 1, milliseconds(timings_.poll_interval_s)) == 1) {
            char buffer[256];
            // Zero means the server closed the connection and a negative value means an error;
            // both are a loss. Received bytes are discarded, as they only show that the session is
            // alive.
            if (::recv(connection_.fd(), buffer, sizeof buffer, 0) <= 0) {
                connection_.close();
                write(EVT_DISCONNECTED, {{"Value", std::to_string(timings_.loss_reason)}});
                return Outcome::FAILED;
            }
        }
    }
}

// Without a dialog the client still waits, since the main window can be closed as well.
void RdpClient::give_up() {
    try {
        dialog_ = platform::standin::create_window(pid_, platform::DIALOG_CLASS,
                                                   "Remote Desktop Connection");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mstsc: cannot open the dialog: %s\n", e.what());
    }
    // An hour that passes only starts the next one; the loop ends when pause() reports a close.
    while (pause(3600.0)) {
    }
}

int RdpClient::run() {
    try {
        main_window_ = platform::standin::create_window(
            pid_, MAIN_WINDOW_CLASS, target_.address + " - Remote Desktop Connection");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mstsc: cannot open the window: %s\n", e.what());
        return 1;
    }
    Outcome outcome = connect_once();
    while (true) {
        if (outcome == Outcome::DENIED || outcome == Outcome::FAILED) {
            // A failed logon or a server never reached: the user is told at once.
            give_up();
            return 0;
        }
        if (hold_session() == Outcome::CLOSED) {
            return 0;
        }
        // The session was lost: the client tries again by itself for a while.
        outcome = Outcome::FAILED;
        // The count starts anew for each lost session. With the defaults there are 3 attempts,
        // each after a 5 s pause; with 0 attempts the outcome stays FAILED and the client gives up
        // at once.
        for (int attempt = 0; attempt < timings_.reconnect_attempts; ++attempt) {
            if (!pause(timings_.reconnect_interval_s)) {
                return 0;
            }
            outcome = connect_once();
            // A new session goes back to hold_session(), while a refusal goes to the dialog
            // without using the attempts left.
            if (outcome != Outcome::FAILED) {
                break;
            }
        }
    }
}

} // namespace halvex::sim
