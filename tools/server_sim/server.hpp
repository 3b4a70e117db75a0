#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QString>
#include <QTcpServer>

namespace halvex::sim {

// Loopback server the client simulator logs on to. A connection opening with an X.224
// Connection Request gets a Connection Confirm selecting TLS and then a TLS handshake that
// presents the server's certificate; any other connection speaks the simulator's line
// protocol: the client sends "LOGON <user>", the server answers "OK <session id>" or "DENIED".
class RdpServer : public QTcpServer {
    Q_OBJECT
public:
    RdpServer(QSslCertificate certificate, QSslKey key, QObject* parent = nullptr);

    bool start(const QHostAddress& address, quint16 port);
    // Stops accepting connections; open sessions stay.
    void stop();
    // Aborts every open connection.
    void drop_all();
    void set_refuse_logon(bool refuse) { refuse_logon_ = refuse; }
    bool refuses_logon() const { return refuse_logon_; }
    int session_count() const;
    quint16 port() const { return port_; }
    QHostAddress address() const { return address_; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void on_ready_read(QSslSocket* socket);
    void answer_connection_request(QSslSocket* socket);
    void answer_logon(QSslSocket* socket);

    QSslCertificate certificate_;
    QSslKey key_;
    QList<QPointer<QSslSocket>> sockets_;
    QHostAddress address_;
    quint16 port_ = 0;
    bool refuse_logon_ = false;
    int next_session_ = 1;
};

} // namespace halvex::sim
