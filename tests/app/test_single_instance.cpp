// The local server of the first instance and the second instance's "show" request.
#include "app/single_instance.hpp"
#include "desktop_support.hpp"

#include <QDir>
#include <QLocalSocket>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace halvex::test {
namespace {

using app::InstanceServer;

// The process id keeps two runs of the test program apart, and `what` keeps the tests of one run
// apart, so no two servers compete for a name. For "any" in process 4242 the result is
// halvex-test-any-4242.
QString unique_name(const char* what) {
    return QStringLiteral("halvex-test-%1-%2").arg(what).arg(::getpid());
}

TEST(SingleInstance, ServerNameIsTheProgramAndTheUser) {
    const QString name = app::local_server_name();
    EXPECT_TRUE(name.startsWith("Halvex-"));
    EXPECT_GT(name.size(), 7) << "the user's login name follows";
    // Both instances work the name out on their own, so repeated calls have to agree or they would
    // never meet.
    EXPECT_EQ(name, app::local_server_name());
}

TEST(SingleInstance, AnyConnectionAsksForTheWindowWhateverItSends) {
    InstanceServer server;
    ASSERT_TRUE(server.listen(unique_name("any")));
    QSignalSpy shown(&server, &InstanceServer::show_requested);
    for (const QByteArray& payload : {QByteArray("show"), QByteArray(), QByteArray("\x01junk")}) {
        QLocalSocket client;
        client.connectToServer(server.full_server_name());
        ASSERT_TRUE(client.waitForConnected(1500));
        // For the empty payload nothing is written, so the connection alone has to raise the
        // signal.
        if (!payload.isEmpty()) {
            client.write(payload);
            client.waitForBytesWritten(1000);
        }
        // Counting from a new baseline demands one more signal per round, so a signal from an
        // earlier payload cannot satisfy a later one.
        const auto before = shown.count();
        EXPECT_TRUE(wait_until([&] { return shown.count() == before + 1; }))
            << "payload " << payload.toHex().toStdString();
    }
}

TEST(SingleInstance, SecondInstanceDeliversShow) {
    InstanceServer server;
    const QString name = unique_name("show");
    ASSERT_TRUE(server.listen(name));
    QSignalSpy shown(&server, &InstanceServer::show_requested);
    // The second instance blocks while it sends, as the real one does before it ends; the
    // server side is served once the call has returned.
    EXPECT_TRUE(app::ask_first_instance_to_show(name));
    EXPECT_TRUE(wait_until([&] { return shown.count() == 1; }));
}

TEST(SingleInstance, NoFirstInstanceAnswersFalse) {
    EXPECT_FALSE(app::ask_first_instance_to_show(unique_name("nobody"), 300, 300));
}

TEST(SingleInstance, StaleNameOfACrashedInstanceIsReplaced) {
    const QString name = unique_name("stale");
    // Qt places a local server with a plain name in the temporary folder, so this is the path the
    // server will want.
    const std::string path = (QDir::tempPath() + "/" + name).toStdString();
    // A socket bound and never unlinked: what a killed instance leaves behind.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most one byte less than the array is copied into zeroed memory, which leaves the
    // terminating null in place.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);

    InstanceServer server;
    // The leftover file makes a plain bind to this path fail as already in use, so listening
    // succeeds only if that file is replaced.
    ASSERT_TRUE(server.listen(name));
    QSignalSpy shown(&server, &InstanceServer::show_requested);
    EXPECT_TRUE(app::ask_first_instance_to_show(name));
    EXPECT_TRUE(wait_until([&] { return shown.count() == 1; }));
}

TEST(SingleInstance, OnlyTheSameUserCanConnect) {
    InstanceServer server;
    ASSERT_TRUE(server.listen(unique_name("user")));
    struct stat info {};
    ASSERT_EQ(::stat(server.full_server_name().toStdString().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The mask keeps the group and other bits: mode 0700 gives 0, while 0755 would leave 055 and
    // fail.
    EXPECT_EQ(info.st_mode & (S_IRWXG | S_IRWXO), 0u) << std::oct << info.st_mode;
}

} // namespace
} // namespace halvex::test
