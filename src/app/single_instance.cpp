#include "app/single_instance.hpp"

#include "core/log.hpp"
#include "platform/session.hpp"
#include "platform/system_info.hpp"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace halvex::app {
namespace {

// How often a start waiting for a quitting instance looks again.
constexpr int RETRY_MS = 100;

} // namespace

QString local_server_name() {
    const auto user = platform::get_user_name();
    const auto session = platform::current_session_id();
    // Without a user name or a session every instance still computes the same name.
    QString name =
        QStringLiteral("Halvex-") + (user.ok() ? QString::fromStdString(user.value()) : QString());
    if (session.ok()) {
        name += QLatin1Char('-') + QString::fromStdString(session.value());
    }
    return name;
}

QStringList local_server_addresses(const QString& server_name) {
    QStringList addresses{server_name};
#ifndef Q_OS_WIN
    // A short place of its own for when the temporary folder's path is too long for a socket.
    const QString in_tmp = QStringLiteral("/tmp/") + server_name;
    if (QDir::cleanPath(QDir::tempPath() + QLatin1Char('/') + server_name) != in_tmp &&
        !server_name.startsWith(QLatin1Char('/'))) {
        addresses.append(in_tmp);
    }
#endif
    return addresses;
}

bool ask_first_instance_to_show(const QString& server_name, int connect_timeout_ms,
                                int send_timeout_ms) {
    // The first instance may then bring its window to the front; a refusal changes nothing
    // else, so the request goes out anyway.
    platform::allow_set_foreground_window_any();
    for (const QString& address : local_server_addresses(server_name)) {
        QLocalSocket socket;
        socket.connectToServer(address);
        if (!socket.waitForConnected(connect_timeout_ms)) {
            continue;
        }
        socket.write(SHOW_MESSAGE);
        const bool sent = socket.waitForBytesWritten(send_timeout_ms);
        socket.disconnectFromServer();
        return sent;
    }
    return false;
}

InstanceCheck claim_instance(const MutexFactory& create_mutex, const QString& server_name,
                             int wait_ms) {
    const QDeadlineTimer deadline(std::max(0, wait_ms));
    bool denied = false;
    for (;;) {
        {
            auto mutex = create_mutex();
            if (mutex.ok() && !mutex.value().already_exists()) {
                return {InstanceClaim::FIRST, std::move(mutex).value()};
            }
            if (!mutex.ok() && mutex.error() != platform::win_error::ACCESS_DENIED) {
                return {InstanceClaim::FIRST, std::nullopt};
            }
            denied = !mutex.ok();
            // Our handle closes here: it would keep the name alive after the other one ends.
        }
        if (ask_first_instance_to_show(server_name)) {
            return {InstanceClaim::SHOWN, std::nullopt};
        }
        if (deadline.hasExpired()) {
            return {denied ? InstanceClaim::DENIED : InstanceClaim::NOT_ANSWERING, std::nullopt};
        }
        QThread::msleep(
            static_cast<unsigned long>(std::min<qint64>(RETRY_MS, deadline.remainingTime())));
    }
}

QString instance_message(InstanceClaim claim) {
    switch (claim) {
    case InstanceClaim::NOT_ANSWERING:
        return QStringLiteral("Halvex đang chạy nhưng chưa phản hồi (có thể đang thoát). Hãy "
                              "đợi vài giây rồi mở lại Halvex.");
    case InstanceClaim::DENIED:
        return QStringLiteral("Halvex đang chạy với quyền quản trị, nên không mở được cửa sổ của "
                              "nó từ đây. Hãy mở Halvex từ biểu tượng ở khay hệ thống, hoặc thoát "
                              "Halvex đó rồi mở lại.");
    case InstanceClaim::FIRST:
    case InstanceClaim::SHOWN:
        break;
    }
    return {};
}

InstanceServer::InstanceServer(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
    // Another account on the same machine must not be able to reach this server.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &InstanceServer::_accept_pending);
}

bool InstanceServer::listen(const QString& server_name) {
    const Logger log("halvex.app.single_instance");
    for (const QString& address : local_server_addresses(server_name)) {
        // Only the holder of the single-instance mutex listens, so a server that still exists
        // at this address is a crashed instance's leftover.
        QLocalServer::removeServer(address);
        if (server_->listen(address)) {
            return true;
        }
        log.warning("single-instance server cannot listen on {}: {}", address.toStdString(),
                    server_->errorString().toStdString());
    }
    return false;
}

void InstanceServer::close() {
    server_->close();
}

bool InstanceServer::is_listening() const {
    return server_->isListening();
}

QString InstanceServer::full_server_name() const {
    return server_->fullServerName();
}

void InstanceServer::_accept_pending() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Answered once: on the first four bytes, on the client's leaving, or after a moment.
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() >= 4) {
                _answer(socket);
            }
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { _answer(socket); });
        QTimer::singleShot(REQUEST_WAIT_MS, socket, [this, socket] { _answer(socket); });
        if (socket->bytesAvailable() >= 4) {
            _answer(socket);
        }
    }
}

void InstanceServer::_answer(QLocalSocket* socket) {
    if (socket->property("answered").toBool()) {
        return;
    }
    socket->setProperty("answered", true);
    const bool quit = socket->read(4) == QUIT_MESSAGE;
    socket->disconnectFromServer();
    if (quit) {
        Q_EMIT quit_requested();
    } else {
        Q_EMIT show_requested();
    }
}

} // namespace halvex::app
