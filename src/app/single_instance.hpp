#pragma once

// One desktop instance per user session. The first instance holds the named mutex and listens
// on a local server; a later start finds the mutex taken, connects to that server so the first
// instance comes to the front, and ends.

#include <QObject>
#include <QString>

class QLocalServer;

namespace halvex::app {

inline constexpr const char* SINGLE_INSTANCE_MUTEX = "Halvex.SingleInstance";
inline constexpr const char* SHOW_MESSAGE = "show";
inline constexpr int CONNECT_TIMEOUT_MS = 1500;
inline constexpr int SEND_TIMEOUT_MS = 1000;

// "Halvex-" and the current user's login name, the same for every instance of that user.
QString local_server_name();

// The second instance's part: connects to the first one's server and sends "show". True when
// the message went out; the caller ends either way.
bool ask_first_instance_to_show(const QString& server_name,
                                int connect_timeout_ms = CONNECT_TIMEOUT_MS,
                                int send_timeout_ms = SEND_TIMEOUT_MS);

// The first instance's listener: every connection, whatever it sends, asks for the window.
class InstanceServer : public QObject {
    Q_OBJECT
public:
    explicit InstanceServer(QObject* parent = nullptr);

    // Removes a server of that name left by a crashed instance, then listens for connections
    // of this user only. False when listening failed (the start goes on without it).
    bool listen(const QString& server_name);
    [[nodiscard]] bool is_listening() const;
    // The path or name clients connect to, once listening.
    [[nodiscard]] QString full_server_name() const;

signals:
    void show_requested();

private:
    void _accept_pending();

    QLocalServer* server_;
};

} // namespace halvex::app
