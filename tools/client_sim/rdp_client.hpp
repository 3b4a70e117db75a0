#pragma once

#include "client_options.hpp"
#include "event_table/event_xml.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvex::sim {

// What the client needs from the system it runs on: its windows, one TCP connection, and the
// client's event channel. The stand-in's (client_system_standin.cpp) and Windows'
// (client_system_win32.cpp) differ only here, so that both clients write the same events in
// the same order.
class ClientSystem {
public:
    virtual ~ClientSystem() = default;

    virtual std::uint32_t pid() const = 0;
    virtual std::string user_name() const = 0;

    // The main window of the client's class; false when it cannot be opened.
    virtual bool open_main_window(const std::string& title) = 0;
    // The standard dialog box that tells the user the client gave up.
    virtual void open_dialog(const std::string& title) = 0;
    // Whether a WM_CLOSE reached one of the windows since the last call.
    virtual bool close_posted() = 0;
    // Whether nobody is left who could close the client (a finished test's folder is gone).
    virtual bool abandoned() const { return false; }
    // Sleeps up to `seconds`, waking early when a window message arrives.
    virtual void wait(double seconds) = 0;

    // Appends the event to the client's channel. Throws std::exception when it cannot.
    virtual void write_event(const event_table::EventToWrite& event) = 0;

    virtual bool connect(const std::string& host, int port, double timeout_s) = 0;
    // The numeric address of the server the connection reached; empty when unknown.
    virtual std::string peer_address() const = 0;
    virtual bool send(const std::string& text) = 0;
    // Whether the server sent something (or closed) within the time limit.
    virtual bool readable(double timeout_s) = 0;
    // What recv answers: the bytes read, 0 when the server closed, below 0 on an error.
    virtual long receive(char* buffer, std::size_t size) = 0;
    virtual void disconnect() = 0;
};

// The system the client is built for.
std::unique_ptr<ClientSystem> make_client_system();

// The simulated Remote Desktop client: one process per window, writing the client's events to
// its channel as it connects, logs on, loses the connection, tries again by itself and gives
// up with an error dialog; it ends when a WM_CLOSE reaches one of its windows.
class RdpClient {
public:
    RdpClient(std::unique_ptr<ClientSystem> system, ClientTarget target, ClientTimings timings,
              const std::atomic<bool>& stop);
    RdpClient(const RdpClient&) = delete;
    RdpClient& operator=(const RdpClient&) = delete;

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
    // One line from the server within the time limit; absent on a closed connection or time-out.
    std::optional<std::string> read_line(double timeout_s);
    // Waits up to the time limit for the server; true when the connection was lost meanwhile.
    bool connection_lost(double timeout_s);
    void write(int event_id, std::vector<std::pair<std::string, std::string>> data = {});
    // Named data items as the client writes them: "Name", "Value", "CustomLevel".
    void write_named(int event_id, const std::string& name, const std::string& value);
    void write_disconnected(int reason);

    std::unique_ptr<ClientSystem> system_;
    ClientTarget target_;
    ClientTimings timings_;
    const std::atomic<bool>& stop_;
    std::string activity_id_;
    // Whether the multi-transport connection of the current session is up (1103 written).
    bool multi_transport_up_ = false;
};

} // namespace halvex::sim
