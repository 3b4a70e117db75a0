#pragma once

#include "adapters/freerdp/reasons.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvex::freerdp {

// One client event, as the engine knows them: 1024 connecting (with the target), 1025
// transport up, 1026 disconnected (with a reason code), 1027 logged on.
struct ClientEvent {
    int event_id = 0;
    std::optional<int> reason;  // 1026 only
    std::optional<Cause> cause; // 1026 only

    bool operator==(const ClientEvent&) const = default;
};

// Turns the log lines of one xfreerdp process (FreeRDP 2 or 3, with the connection and rdpdr
// loggers at DEBUG) and its end into client events. Pure: the time of each call is given.
//
// A session is logged on when the rdpdr channel reaches its READY state, which xrdp and Windows
// only let happen once the server's session really started; a reconnect of FreeRDP's own
// resumes that session, and the connection's ACTIVE state then stands for it. A connection
// that is ACTIVE but does not reach READY within `logon_limit_s` waits at a logon screen: a
// 1026 "login failed" says a person is needed. Each connect attempt reports at most one
// disconnect, however many times FreeRDP repeats its error.
class LogReader {
public:
    static constexpr double DEFAULT_LOGON_LIMIT_S = 30.0;

    explicit LogReader(double logon_limit_s = DEFAULT_LOGON_LIMIT_S);

    // The events of one line (without its line end) read at `now`.
    std::vector<ClientEvent> line(std::string_view text, double now);
    // The events of the logon limit running out by `now`.
    std::vector<ClientEvent> tick(double now);
    // The events of the process's end: its exit status, or the signal that ended it.
    std::vector<ClientEvent> exited(std::optional<int> status, std::optional<int> signal);

    bool logged_on() const { return logged_on_; }

private:
    std::vector<ClientEvent> _attempt();
    std::vector<ClientEvent> _disconnect(Cause cause);

    double logon_limit_s_;
    bool started_ = false;          // the first line was seen
    bool attempt_reported_ = false; // this attempt's disconnect was reported
    bool active_ = false;           // this attempt's connection is ACTIVE
    std::optional<double> active_since_;
    bool logged_on_ = false;     // this attempt is logged on
    bool was_logged_on_ = false; // any attempt of the process was
    bool certificate_refused_ = false;
    bool logon_reported_ = false;
};

} // namespace halvex::freerdp
