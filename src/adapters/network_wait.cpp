#include "adapters/network_wait.hpp"

#include "platform/name_lookup.hpp"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace halvex::network_wait {

namespace {

void tell(QString* error, const QString& text) {
    if (error != nullptr) {
        *error = text;
    }
}

// Why a bound wait ended without an answer.
QString ended(const Bound& bound) {
    return QString::fromLatin1(bound.cancelled() ? CANCELLED : TIMED_OUT);
}

// Waiting in an event loop needs one for this thread, which Qt gives any thread once the
// application exists; without it the blocking calls are all there is.
bool can_wait_in_loop() {
    return QCoreApplication::instance() != nullptr;
}

// One lookup on a thread of its own, and its answer once there is one.
struct PendingLookup {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<platform::Result<std::vector<std::string>>> answer;
};

// The lookup of `host` in flight, or a new one. Nobody ever waits for a lookup's thread: it
// holds nothing but its own record, so that a lookup given up at its deadline (a name server
// that never answers) keeps neither an engine's stop nor the process's end waiting. Callers
// asking for a name while its lookup runs share it: a dead name server costs one thread per
// name, not one per tick.
std::shared_ptr<PendingLookup> start_lookup(const std::string& host) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::weak_ptr<PendingLookup>> in_flight;
    const std::lock_guard registry_lock(registry_mutex);
    for (auto it = in_flight.begin(); it != in_flight.end();) {
        const auto pending = it->second.lock();
        bool answered = !pending;
        if (pending) {
            const std::lock_guard lock(pending->mutex);
            answered = pending->answer.has_value();
        }
        if (answered) {
            it = in_flight.erase(it);
        } else if (it->first == host) {
            return pending;
        } else {
            ++it;
        }
    }
    auto pending = std::make_shared<PendingLookup>();
    std::thread([pending, host] {
        auto answer = platform::lookup_host(host);
        {
            const std::lock_guard lock(pending->mutex);
            pending->answer.emplace(std::move(answer));
        }
        pending->done.notify_all();
    }).detach();
    in_flight.emplace(host, pending);
    return pending;
}

// Runs a local event loop until `done` holds, the bound runs out or it is cancelled.
template <typename Done> void run_until(QEventLoop& loop, const Bound& bound, Done done) {
    if (done()) {
        return;
    }
    QTimer poll;
    poll.setInterval(SLICE_MS);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || bound.cancelled() || bound.expired()) {
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
}

} // namespace

Bound::Bound(double total_s, std::shared_ptr<const StopFlag> cancel)
    : deadline_(std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(std::max(0.0, total_s)))),
      cancel_(std::move(cancel)) {}

int Bound::remaining_ms() const {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now())
            .count();
    return static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
}

int Bound::slice_ms() const {
    return std::min(remaining_ms(), SLICE_MS);
}

QList<QHostAddress> lookup(const std::string& host, const Bound& bound, QString* error) {
    const QString name = QString::fromStdString(host);
    QHostAddress literal;
    if (literal.setAddress(name)) {
        return {literal};
    }
    if (name.isEmpty()) {
        tell(error, QString::fromLatin1(UNKNOWN_HOST));
        return {};
    }
    if (bound.cancelled()) {
        tell(error, ended(bound));
        return {};
    }
    const auto pending = start_lookup(host);
    std::unique_lock lock(pending->mutex);
    while (!pending->answer && !bound.cancelled() && !bound.expired()) {
        pending->done.wait_for(lock, std::chrono::milliseconds(bound.slice_ms()));
    }
    if (!pending->answer) {
        tell(error, ended(bound));
        return {};
    }
    const auto& answer = *pending->answer;
    if (!answer) {
        tell(error, answer.error() == platform::win_error::NAME_NOT_FOUND
                        ? QString::fromLatin1(UNKNOWN_HOST)
                        : QString::fromStdString(platform::format_error(answer.error())));
        return {};
    }
    QList<QHostAddress> addresses;
    for (const auto& text : answer.value()) {
        const QHostAddress address(QString::fromStdString(text));
        if (!address.isNull()) {
            addresses.append(address);
        }
    }
    return addresses;
}

bool connect(QAbstractSocket& socket, const QHostAddress& address, quint16 port, const Bound& bound,
             QString* error) {
    if (bound.cancelled() || bound.expired()) {
        tell(error, ended(bound));
        return false;
    }
    if (!can_wait_in_loop()) {
        socket.connectToHost(address, port);
        if (socket.waitForConnected(std::max(1, bound.remaining_ms()))) {
            return true;
        }
        tell(error, socket.errorString());
        socket.abort();
        return false;
    }
    QEventLoop loop;
    bool failed = false;
    QObject::connect(&socket, &QAbstractSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, [&] {
        failed = true;
        loop.quit();
    });
    socket.connectToHost(address, port);
    run_until(loop, bound, [&] {
        return failed || socket.state() == QAbstractSocket::ConnectedState ||
               socket.state() == QAbstractSocket::UnconnectedState;
    });
    if (socket.state() == QAbstractSocket::ConnectedState) {
        return true;
    }
    tell(error, failed || socket.state() == QAbstractSocket::UnconnectedState ? socket.errorString()
                                                                              : ended(bound));
    socket.abort();
    return false;
}

} // namespace halvex::network_wait
