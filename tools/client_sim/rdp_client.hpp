#pragma once

#include "client_options.hpp"
#include "platform/window.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvex::sim {

// An open TCP connection; closed on destruction.
class Connection {
public:
    Connection() = default;
    explicit Connection(int fd) : fd_(fd) {}
    Connection(Connection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    void close();

private:
    int fd_ = -1;
};

// The simulated Remote Desktop client: one process per window, writing the client's events to
// its channel as it connects, logs on, loses the connection, tries again by itself and gives
// up with an error dialog; it ends when a WM_CLOSE reaches one of its windows.
class RdpClient {
public:
    RdpClient(ClientTarget target, ClientTimings timings, const std::atomic<bool>& stop);
    RdpClient(const RdpClient&) = delete;
    RdpClient& operator=(const RdpClient&) = delete;
    ~RdpClient();

    // Runs until closed; returns the exit code.
    int run();

private:
    enum class Outcome { LOGGED_ON, DENIED, FAILED, CLOSED };

    Outcome connect_once();
    // Holds the session until it is lost (FAILED) or the user closes it (CLOSED).
    Outcome hold_session();
    // Waits, watching for WM_CLOSE; false when closed meanwhile.
    bool pause(double seconds);
    bool close_requested();
    void give_up();
    void write(int event_id, std::vector<std::pair<std::string, std::string>> data = {});

    ClientTarget target_;
    ClientTimings timings_;
    const std::atomic<bool>& stop_;
    std::string activity_id_;
    std::uint32_t pid_;
    std::optional<platform::WindowHandle> main_window_;
    std::optional<platform::WindowHandle> dialog_;
    Connection connection_;
};

} // namespace halvex::sim
