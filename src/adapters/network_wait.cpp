#include "adapters/network_wait.hpp"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHostInfo>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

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
        tell(error, QStringLiteral("Host not found"));
        return {};
    }
    if (bound.cancelled()) {
        tell(error, ended(bound));
        return {};
    }
    if (!can_wait_in_loop()) {
        const QHostInfo info = QHostInfo::fromName(name);
        if (info.error() != QHostInfo::NoError) {
            tell(error, info.errorString());
            return {};
        }
        return info.addresses();
    }
    // The resolver runs on Qt's own lookup threads; a lookup given up is aborted there and its
    // answer, should it still come, reaches nobody.
    QEventLoop loop;
    QObject context;
    std::optional<QHostInfo> answer;
    const int id = QHostInfo::lookupHost(name, &context, [&](const QHostInfo& info) {
        answer = info;
        loop.quit();
    });
    run_until(loop, bound, [&] { return answer.has_value(); });
    if (!answer) {
        QHostInfo::abortHostLookup(id);
        tell(error, ended(bound));
        return {};
    }
    if (answer->error() != QHostInfo::NoError) {
        tell(error, answer->errorString());
        return {};
    }
    return answer->addresses();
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
