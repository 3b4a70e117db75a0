#pragma once

// One desktop instance per user session. The first instance holds the named mutex and listens
// on a local server; a later start finds the mutex taken, connects to that server so the first
// instance comes to the front, and ends.

#include "platform/named_mutex.hpp"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace halvex::app {

inline constexpr const char* SINGLE_INSTANCE_MUTEX = "Halvex.SingleInstance";
inline constexpr const char* SHOW_MESSAGE = "show";
// Sent by the installer before it replaces the files of a running Halvex.
inline constexpr const char* QUIT_MESSAGE = "quit";
// How long a connection may take to send its request before it counts as "show".
inline constexpr int REQUEST_WAIT_MS = 500;
inline constexpr int CONNECT_TIMEOUT_MS = 1500;
inline constexpr int SEND_TIMEOUT_MS = 1000;

// "Halvex-", the current user's login name, "-" and the id of the logon session: the same for
// every instance of that user in that session, and another in each of the user's sessions, so
// a console logon and a Remote Desktop logon of one user never take each other's server (a
// named pipe's name is machine-wide on Windows).
QString local_server_name();

// Where a server of that name may listen, in the order tried: the name itself and, off Windows,
// the same name directly in /tmp, for when the temporary folder's path makes the socket's path
// longer than a socket name may be. Both instances try the same places in the same order.
QStringList local_server_addresses(const QString& server_name);

// The second instance's part: hands on its right to take the foreground, connects to the first
// one's server and sends "show". True when the message went out; the caller ends either way.
bool ask_first_instance_to_show(const QString& server_name,
                                int connect_timeout_ms = CONNECT_TIMEOUT_MS,
                                int send_timeout_ms = SEND_TIMEOUT_MS);

// How long a start waits for an instance that holds the mutex but does not answer (it is
// quitting) to end, before it says so instead.
inline constexpr int QUIT_WAIT_MS = 5000;

// Where a start stands towards another instance of this user session.
enum class InstanceClaim {
    // This process is the instance (it holds the mutex, or none could be created at all).
    FIRST,
    // Another instance runs and was asked to bring its window to the front.
    SHOWN,
    // Another instance holds the mutex but neither answered nor ended within the wait.
    NOT_ANSWERING,
    // The mutex belongs to an instance this process may not open (one run as administrator),
    // and it did not answer.
    DENIED,
};

struct InstanceCheck {
    InstanceClaim claim = InstanceClaim::FIRST;
    // Held for as long as the process is the instance; absent unless FIRST.
    std::optional<platform::NamedMutex> mutex;
};

// Creates the single-instance mutex (CreateMutexW's answer).
using MutexFactory = std::function<platform::Result<platform::NamedMutex>()>;

// The start-up's single-instance step. The mutex held by another instance, or refused
// (ERROR_ACCESS_DENIED: an instance this process may not open), means another instance:
// it is asked to show its window. One that does not answer may be quitting: the check lets go
// of the name and tries again until `wait_ms` has passed, so a start during a quit becomes the
// instance once the old one has ended. Any other failure to create the mutex lets the start go
// on as the instance, as before.
InstanceCheck claim_instance(const MutexFactory& create_mutex, const QString& server_name,
                             int wait_ms = QUIT_WAIT_MS);

// What the user is told when a start ends without a window (NOT_ANSWERING, DENIED); empty for
// the other outcomes.
QString instance_message(InstanceClaim claim);

// The first instance's listener: a connection that sends "quit" asks the application to quit;
// every other one, whatever it sends, asks for the window.
class InstanceServer : public QObject {
    Q_OBJECT
public:
    explicit InstanceServer(QObject* parent = nullptr);

    // Listens for connections of this user only at the first of local_server_addresses that
    // takes it, after removing a server left there by a crashed instance. Each failure is
    // logged with its reason; false when none worked (the start goes on without it).
    bool listen(const QString& server_name);
    [[nodiscard]] bool is_listening() const;
    // Stops listening: a later start finds nobody answering and waits for this one to end.
    void close();
    // The path or name clients connect to, once listening.
    [[nodiscard]] QString full_server_name() const;

Q_SIGNALS:
    void show_requested();
    void quit_requested();

private:
    void _accept_pending();
    void _answer(QLocalSocket* socket);

    QLocalServer* server_;
};

} // namespace halvex::app
