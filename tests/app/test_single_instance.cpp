// The local server of the first instance and the second instance's "show" request.
#include "app/single_instance.hpp"
#include "desktop_support.hpp"
#include "platform/named_mutex.hpp"
#include "platform/system_info.hpp"

#include <QDir>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace halvex::test {
namespace {

using app::InstanceServer;

// The process id keeps two runs of the test program apart, and `what` keeps the tests of one run
// apart, so no two servers compete for a name. For "any" in process 4242 the result is
// halvex-test-any-4242.
QString unique_name(const char* what) {
    return QStringLiteral("halvex-test-%1-%2").arg(what).arg(::getpid());
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (had_) {
            qputenv(name_, old_);
        } else {
            qunsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    QByteArray old_;
    bool had_;
};

// The instance log's lines as "level|message".
class LogCapture {
public:
    static constexpr const char* NAME = "halvex.app.single_instance";

    LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100)) {
        spdlog::drop(NAME);
        auto logger = std::make_shared<spdlog::logger>(NAME, sink_);
        logger->set_pattern("%l|%v");
        spdlog::register_logger(logger);
    }
    ~LogCapture() { spdlog::drop(NAME); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const { return sink_->last_formatted(); }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

TEST(SingleInstance, ServerNameIsTheProgramTheUserAndTheSession) {
    const ScopedEnv session("XDG_SESSION_ID", "c7");
    const QString name = app::local_server_name();
    const auto user = platform::get_user_name();
    ASSERT_TRUE(user.ok());
    EXPECT_EQ(name, QStringLiteral("Halvex-%1-c7").arg(QString::fromStdString(user.value())));
    EXPECT_EQ(name, app::local_server_name());
}

// The same user logged on twice (at the console and over Remote Desktop): each session's first
// instance keeps its own server and mutex, and "show" reaches the instance of its own session.
TEST(SingleInstance, TwoSessionsOfOneUserKeepTheirOwnServer) {
    std::optional<ScopedEnv> session;
    session.emplace("XDG_SESSION_ID", "1");
    const QString console_name = app::local_server_name();
    auto console_mutex = platform::create_named_mutex(app::SINGLE_INSTANCE_MUTEX);
    ASSERT_TRUE(console_mutex.ok());
    InstanceServer console;
    ASSERT_TRUE(console.listen(console_name));

    session.emplace("XDG_SESSION_ID", "2");
    const QString remote_name = app::local_server_name();
    auto remote_mutex = platform::create_named_mutex(app::SINGLE_INSTANCE_MUTEX);
    ASSERT_TRUE(remote_mutex.ok());
    EXPECT_FALSE(remote_mutex.value().already_exists()) << "the console's mutex is not this one's";
    InstanceServer remote;
    ASSERT_TRUE(remote.listen(remote_name));
    EXPECT_NE(console_name, remote_name);
    EXPECT_TRUE(console.is_listening());

    QSignalSpy console_shown(&console, &InstanceServer::show_requested);
    QSignalSpy remote_shown(&remote, &InstanceServer::show_requested);
    // A second start in the remote session finds that session's mutex held and asks its window.
    auto again = platform::create_named_mutex(app::SINGLE_INSTANCE_MUTEX);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again.value().already_exists());
    EXPECT_TRUE(app::ask_first_instance_to_show(app::local_server_name()));
    EXPECT_TRUE(wait_until([&] { return remote_shown.count() == 1; }));
    pump(std::chrono::milliseconds(100));
    EXPECT_EQ(console_shown.count(), 0);

    session.emplace("XDG_SESSION_ID", "1");
    EXPECT_TRUE(app::ask_first_instance_to_show(app::local_server_name()));
    EXPECT_TRUE(wait_until([&] { return console_shown.count() == 1; }));
    EXPECT_EQ(remote_shown.count(), 1);
}

// A temporary folder whose path leaves no room for a socket name: the reason is logged, the
// server listens at its short place instead, and a second instance still reaches it.
TEST(SingleInstance, TemporaryFolderTooLongForASocketStillServes) {
    const QString name = unique_name("long");
    QString folder = QDir::tempPath() + QStringLiteral("/");
    while (folder.size() < 120) {
        folder += QStringLiteral("a-long-temporary-folder-");
    }
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto remove_folder = qScopeGuard([&] { QDir(folder).removeRecursively(); });
    const ScopedEnv tmp("TMPDIR", folder.toUtf8());
    ASSERT_GT((QDir::tempPath() + "/" + name).toUtf8().size(), 107);

    const LogCapture log;
    InstanceServer server;
    ASSERT_TRUE(server.listen(name));
    EXPECT_EQ(server.full_server_name(), QStringLiteral("/tmp/") + name);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("warning|single-instance server cannot listen on " +
                                 name.toStdString() + ": ",
                             0),
              0u)
        << lines[0];
    EXPECT_GT(lines[0].size(), lines[0].find(": ") + 2) << "the reason follows";

    QSignalSpy shown(&server, &InstanceServer::show_requested);
    EXPECT_TRUE(app::ask_first_instance_to_show(name));
    EXPECT_TRUE(wait_until([&] { return shown.count() == 1; }));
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

TEST(SingleInstance, QuitAsksTheApplicationToQuitAndNothingElse) {
    InstanceServer server;
    ASSERT_TRUE(server.listen(unique_name("quit")));
    QSignalSpy shown(&server, &InstanceServer::show_requested);
    QSignalSpy quit(&server, &InstanceServer::quit_requested);
    QLocalSocket client;
    client.connectToServer(server.full_server_name());
    ASSERT_TRUE(client.waitForConnected(1500));
    client.write(app::QUIT_MESSAGE);
    client.waitForBytesWritten(1000);
    EXPECT_TRUE(wait_until([&] { return quit.count() == 1; }));
    // Past the time after which a silent connection counts as "show".
    pump(std::chrono::milliseconds(app::REQUEST_WAIT_MS + 200));
    EXPECT_EQ(shown.count(), 0);
    EXPECT_EQ(quit.count(), 1);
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

// What CreateMutexW may answer, and what the start makes of it while nobody answers at the
// local server: a mutex this process may not open (ERROR_ACCESS_DENIED: the instance runs as
// administrator) is another instance, never none; any other failure lets the start go on.
TEST(SingleInstance, WhatTheMutexAnswersDecidesTheStart) {
    using platform::Failure;
    using platform::NamedMutex;
    using platform::Result;
    namespace error = platform::win_error;
    const std::string held_name = unique_name("held").toStdString();
    const auto holder = platform::create_named_mutex(held_name);
    ASSERT_TRUE(holder.ok());
    struct Case {
        const char* what;
        app::MutexFactory create;
        app::InstanceClaim claim;
        bool holds_mutex;
    };
    const Case cases[] = {
        {"denied", [] { return Result<NamedMutex>(Failure{error::ACCESS_DENIED}); },
         app::InstanceClaim::DENIED, false},
        {"held", [&] { return platform::create_named_mutex(held_name); },
         app::InstanceClaim::NOT_ANSWERING, false},
        {"created", [] { return platform::create_named_mutex(unique_name("free").toStdString()); },
         app::InstanceClaim::FIRST, true},
        {"failed", [] { return Result<NamedMutex>(Failure{error::INVALID_PARAMETER}); },
         app::InstanceClaim::FIRST, false},
    };
    for (const auto& c : cases) {
        const auto check = app::claim_instance(c.create, unique_name("claim"), 200);
        EXPECT_EQ(check.claim, c.claim) << c.what;
        EXPECT_EQ(check.mutex.has_value(), c.holds_mutex) << c.what;
        const bool told = check.claim == app::InstanceClaim::DENIED ||
                          check.claim == app::InstanceClaim::NOT_ANSWERING;
        EXPECT_EQ(app::instance_message(check.claim).isEmpty(), !told) << c.what;
    }
    EXPECT_TRUE(app::instance_message(app::InstanceClaim::DENIED)
                    .contains(QStringLiteral("quyền quản trị")));
}

// The denied instance that does answer is asked for its window, like any first instance.
TEST(SingleInstance, AnInstanceThatMayNotBeOpenedIsStillAskedToShow) {
    InstanceServer server;
    const QString name = unique_name("denied");
    ASSERT_TRUE(server.listen(name));
    QSignalSpy shown(&server, &InstanceServer::show_requested);
    const auto check = app::claim_instance(
        [] {
            return platform::Result<platform::NamedMutex>(
                platform::Failure{platform::win_error::ACCESS_DENIED});
        },
        name, 200);
    EXPECT_EQ(check.claim, app::InstanceClaim::SHOWN);
    EXPECT_TRUE(wait_until([&] { return shown.count() == 1; }));
}

} // namespace
} // namespace halvex::test
