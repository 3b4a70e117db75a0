#include "app/single_instance.hpp"

#include "core/log.hpp"
#include "platform/session.hpp"
#include "platform/system_info.hpp"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

namespace halvex::app {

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

bool InstanceServer::is_listening() const {
    return server_->isListening();
}

QString InstanceServer::full_server_name() const {
    return server_->fullServerName();
}

void InstanceServer::_accept_pending() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // The payload is not read: connecting is the request.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromServer();
        Q_EMIT show_requested();
    }
}

} // namespace halvex::app
