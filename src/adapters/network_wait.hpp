#pragma once

#include "core/stop_flag.hpp"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <chrono>
#include <memory>
#include <string>

class QAbstractSocket;

// Network steps under one time limit for the whole operation, ended early by a cancel flag: a
// caller that quits must not sit out a silent server or a dead name server.
namespace halvex::network_wait {

// The time left to an operation and whether it was called off.
class Bound {
public:
    // `total_s` for everything together; `cancel` may be null.
    explicit Bound(double total_s, std::shared_ptr<const StopFlag> cancel = nullptr);

    [[nodiscard]] bool cancelled() const { return cancel_ && cancel_->is_set(); }
    [[nodiscard]] bool expired() const { return std::chrono::steady_clock::now() >= deadline_; }
    // Whole milliseconds left, never negative.
    [[nodiscard]] int remaining_ms() const;
    // The next short wait: the time left, but at most a slice, so that a cancel is seen soon.
    [[nodiscard]] int slice_ms() const;

private:
    std::chrono::steady_clock::time_point deadline_;
    std::shared_ptr<const StopFlag> cancel_;
};

// How often a wait looks at the cancel flag.
inline constexpr int SLICE_MS = 25;

// The host's addresses in the resolver's order. An address literal gives itself at once.
// Empty when resolution fails, runs out of time or is cancelled; `error` (when given) then
// holds "Host not found", the resolver's text, or "Network operation timed out" / "operation
// cancelled". The system's resolver runs on a thread that nobody waits for: a lookup given up
// here holds neither the caller nor the end of the process.
QList<QHostAddress> lookup(const std::string& host, const Bound& bound, QString* error = nullptr);

// Connects an unconnected socket to one address. False when refused, out of time or cancelled;
// the socket is then aborted and `error` (when given) tells why.
bool connect(QAbstractSocket& socket, const QHostAddress& address, quint16 port, const Bound& bound,
             QString* error = nullptr);

// The text of a name that does not resolve (Qt's own words).
inline constexpr const char* UNKNOWN_HOST = "Host not found";
// The text of a cancelled operation.
inline constexpr const char* CANCELLED = "operation cancelled";
// The text of an operation out of time (Qt's own words for a socket time-out).
inline constexpr const char* TIMED_OUT = "Network operation timed out";

} // namespace halvex::network_wait
