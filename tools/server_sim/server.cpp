/*
 * Accepts TCP connections and decides from the first byte of each whether to answer it as RDP or
 * with the line protocol. incomingConnection wraps the descriptor in a QSslSocket, lists it in
 * sockets_ and routes its data to on_ready_read, which keeps the verdict as a property on the
 * socket so that later reads take the same path. Data may arrive in pieces, so the answering
 * methods return and wait for the next readyRead until a whole request or line is there. Nothing
 * is locked: calls belong on the server's thread.
 */
#include "server.hpp"

#include <QSslConfiguration>

namespace halvex::sim {
namespace {

// Names of dynamic properties on the socket. One that was never set reads as false, so a new
// connection needs no setup.
constexpr char SNIFFED[] = "halvex.sniffed";
constexpr char LOGGED_ON[] = "halvex.logged_on";

// TPKT + X.224 Connection Confirm + RDP negotiation response selecting PROTOCOL_SSL.
const QByteArray CONNECTION_CONFIRM = QByteArray::fromHex("030000130ed000001234000200080001000000");

// The longest request accepted before the connection is judged not to be RDP.
constexpr int MAX_REQUEST = 1024;

} // namespace

RdpServer::RdpServer(QSslCertificate certificate, QSslKey key, QObject* parent)
    : QTcpServer(parent), certificate_(std::move(certificate)), key_(std::move(key)) {}

bool RdpServer::start(const QHostAddress& address, quint16 port) {
    if (isListening()) {
        return true;
    }
    // Once a port is chosen it stays, so that a restarted server is the same server.
    if (!listen(address, port_ != 0 ? port_ : port)) {
        return false;
    }
    address_ = address;
    port_ = serverPort();
    return true;
}

void RdpServer::stop() {
    close();
}

void RdpServer::drop_all() {
    // The loop runs over a copy because abort() can emit disconnected at once, and that handler
    // removes the socket from sockets_.
    const auto sockets = sockets_;
    sockets_.clear();
    for (const auto& socket : sockets) {
        if (socket) {
            socket->abort();
            socket->deleteLater();
        }
    }
}

int RdpServer::session_count() const {
    int count = 0;
    for (const auto& socket : sockets_) {
        if (socket && socket->property(LOGGED_ON).toBool()) {
            ++count;
        }
    }
    return count;
}

void RdpServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        socket->deleteLater();
        return;
    }
    sockets_.append(socket);
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { on_ready_read(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] {
        sockets_.removeAll(socket);
        socket->deleteLater();
    });
    // A failed handshake (a client that does not verify simply hangs up) ends the connection.
    connect(socket, &QSslSocket::sslErrors, socket, [socket] { socket->abort(); });
}

void RdpServer::on_ready_read(QSslSocket* socket) {
    // The mode changes as soon as encryption is started, while isEncrypted() turns true only after
    // the handshake; the second test covers the time between.
    if (socket->isEncrypted() || socket->mode() != QSslSocket::UnencryptedMode) {
        socket->readAll(); // nothing is said inside TLS
        return;
    }
    if (!socket->property(SNIFFED).toBool()) {
        char first = 0;
        if (socket->peek(&first, 1) != 1) {
            return;
        }
        socket->setProperty(SNIFFED, true);
        socket->setProperty("halvex.rdp", first == 0x03);
    }
    if (socket->property("halvex.rdp").toBool()) {
        answer_connection_request(socket);
    } else {
        answer_logon(socket);
    }
}

void RdpServer::answer_connection_request(QSslSocket* socket) {
    if (socket->bytesAvailable() < 4) {
        return;
    }
    const QByteArray header = socket->peek(4);
    // Big-endian length of the whole packet: 00 13 gives 19. The casts keep bytes from 0x80 up
    // from turning negative where char is signed.
    const int length =
        (static_cast<unsigned char>(header[2]) << 8) | static_cast<unsigned char>(header[3]);
    if (length < 7 || length > MAX_REQUEST) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < length) {
        return;
    }
    const QByteArray request = socket->read(length);
    if ((static_cast<unsigned char>(request[5]) & 0xF0) != 0xE0) {
        socket->abort(); // not a Connection Request
        return;
    }
    // The confirm has to leave in plain text, so it is written and flushed before encryption
    // starts.
    socket->write(CONNECTION_CONFIRM);
    socket->flush();
    QSslConfiguration configuration = socket->sslConfiguration();
    configuration.setLocalCertificate(certificate_);
    configuration.setPrivateKey(key_);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->setSslConfiguration(configuration);
    socket->startServerEncryption();
}

void RdpServer::answer_logon(QSslSocket* socket) {
    if (socket->property(LOGGED_ON).toBool()) {
        socket->readAll();
        return;
    }
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > MAX_REQUEST) {
            socket->abort();
        }
        return;
    }
    const QByteArray line = socket->readLine(MAX_REQUEST).trimmed();
    if (!line.startsWith("LOGON")) {
        socket->abort();
        return;
    }
    if (refuse_logon_) {
        socket->write("DENIED\n");
        // Closes only after the pending "DENIED" has been sent; abort() would discard it.
        socket->disconnectFromHost();
        return;
    }
    socket->setProperty(LOGGED_ON, true);
    socket->write("OK " + QByteArray::number(next_session_++) + "\n");
}

} // namespace halvex::sim
