#include "app/single_instance.hpp"

#include "platform/system_info.hpp"

#include <QLocalServer>
#include <QLocalSocket>

namespace halvex::app {

QString local_server_name() {
    const auto user = platform::get_user_name();
    // Without a user name every instance still computes the same name.
    return QStringLiteral("Halvex-") +
           (user.ok() ? QString::fromStdString(user.value()) : QString());
}

bool ask_first_instance_to_show(const QString& server_name, int connect_timeout_ms,
                                int send_timeout_ms) {
    QLocalSocket socket;
    socket.connectToServer(server_name);
    if (!socket.waitForConnected(connect_timeout_ms)) {
        return false;
    }
    socket.write(SHOW_MESSAGE);
    const bool sent = socket.waitForBytesWritten(send_timeout_ms);
    socket.disconnectFromServer();
    return sent;
}

InstanceServer::InstanceServer(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
    // Another account on the same machine must not be able to reach this server.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &InstanceServer::_accept_pending);
}

bool InstanceServer::listen(const QString& server_name) {
    // Only the holder of the single-instance mutex listens, so a server of this name that still
    // exists is a crashed instance's leftover.
    QLocalServer::removeServer(server_name);
    return server_->listen(server_name);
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
        emit show_requested();
    }
}

} // namespace halvex::app
