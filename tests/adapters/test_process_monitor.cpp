#include "adapter_test_support.hpp"
#include "adapters/process_monitor.hpp"
#include "eventually.hpp"
#include "platform/process.hpp"
#include "platform/standin/hooks.hpp"
#include "platform/standin/procfs.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace halvex {
namespace {

namespace standin = platform::standin;
using test::ChildProcess;
using test::StandinRootDir;
using Pids = std::set<std::int64_t>;

// Looks a pid up in a listing of pid and creation time pairs. Tests that need just the presence of
// a process use has_value and ignore the time.
std::optional<double> listed(const LiveProcesses& clients, std::int64_t pid) {
    for (const auto& [p, created] : clients) {
        if (p == pid) {
            return created;
        }
    }
    return std::nullopt;
}

// A child that stays until killed, started from a copy of the fake client named `name`; with
// `session`, as a program of that logon session.
std::unique_ptr<ChildProcess> start_named(const StandinRootDir& root, const std::string& name,
                                          const std::optional<std::string>& session = {}) {
    // A client of another session gets a directory of its own, such as bin-halvex-s2 instead of
    // bin, so two clients with the same image name can run at once from separate files.
    const auto program = root.path() / (session ? "bin-" + *session : "bin") / name;
    test::install_fake_client(program);
    std::vector<std::string> argv{program.string()};
    if (session) {
        // env sets the variable for this child alone and then replaces itself with the program, so
        // the child's pid stays the same.
        argv.insert(argv.begin(), {"env", "XDG_SESSION_ID=" + *session});
    }
    auto child = std::make_unique<ChildProcess>(argv);
    // Its name is only visible once it has exec'd and opened its window.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // With a session the process is env at first, and its image name changes when the client takes
    // over. If the name has not appeared after 15 seconds, the child is returned as it is and the
    // caller's expectations decide.
    while (std::chrono::steady_clock::now() < deadline) {
        const auto opened = platform::open_process(static_cast<platform::ProcessId>(child->pid()));
        if (opened && platform::process_image_name(opened.value()).value() == name) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return child;
}

TEST(ProcessMonitor, ListsClientsByImageNameIgnoringCase) {
    StandinRootDir root;
    const auto client = start_named(root, "mstsc.exe");
    const auto upper = start_named(root, "MSTSC.EXE");
    const auto stranger = start_named(root, "notepad.exe");

    ProcessMonitor monitor;
    EXPECT_EQ(monitor.image_name(), "mstsc.exe");
    const auto clients = monitor.list_clients();
    const auto created = listed(clients, client->pid());
    // An assertion rather than an expectation, because the time is dereferenced below.
    ASSERT_TRUE(created.has_value());
    const auto handle = platform::open_process(static_cast<platform::ProcessId>(client->pid()));
    // The listed time must be the one the platform reports for the process itself, since pid and
    // creation time together tell a process from a later one with the same pid.
    EXPECT_DOUBLE_EQ(*created, platform::process_create_time(handle.value()).value());
    EXPECT_TRUE(listed(clients, upper->pid()).has_value());
    EXPECT_FALSE(listed(clients, stranger->pid()).has_value());
    EXPECT_FALSE(listed(clients, ::getpid()).has_value());

    // The name given is lower-cased once.
    const auto strangers = ProcessMonitor("NotePad.EXE").list_clients();
    // NotePad.EXE finds notepad.exe and no longer finds mstsc.exe, so the filter follows the name
    // given to the constructor.
    EXPECT_TRUE(listed(strangers, stranger->pid()).has_value());
    EXPECT_FALSE(listed(strangers, client->pid()).has_value());

    // An ended client is no longer listed.
    client->kill_and_reap();
    EXPECT_FALSE(listed(monitor.list_clients(), client->pid()).has_value());
}

// The same user's client in another logon session (the console beside a Remote Desktop logon)
// is not this session's: no listing shows it, old or kept.
TEST(ProcessMonitor, ListsOnlyTheClientsOfThisSession) {
    StandinRootDir root;
    // This process belongs to session halvex-s1. The first client is started without a session and
    // counts as one of this session, while the second is given halvex-s2.
    test::ScopedEnv session("XDG_SESSION_ID", "halvex-s1");
    ProcessMonitor monitor;
    // The result is not needed: the call makes this a monitor that has listed before either client
    // exists.
    monitor.list_clients();
    const auto ours = start_named(root, "mstsc.exe");
    const auto console = start_named(root, "mstsc.exe", "halvex-s2");

    // The first round meets both processes as new, the later rounds meet them as already seen, and
    // the foreign client must stay out in each.
    for (int listing = 0; listing < 3; ++listing) {
        const auto clients = monitor.list_clients();
        EXPECT_TRUE(listed(clients, ours->pid()).has_value()) << listing;
        EXPECT_FALSE(listed(clients, console->pid()).has_value()) << listing;
    }
    // A new monitor has no earlier listing to rely on and must leave the client out as well.
    EXPECT_FALSE(listed(ProcessMonitor().list_clients(), console->pid()).has_value());
    // The platform's own listing by name already leaves out the other session's process.
    const auto named = platform::list_processes_named("mstsc.exe").value();
    EXPECT_TRUE(std::none_of(named.begin(), named.end(), [&](const auto& process) {
        return process.pid == static_cast<platform::ProcessId>(console->pid());
    }));
}

// A loopback listener and one connection from this process to it.
class Loopback {
public:
    Loopback() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("loopback listener failed");
        }
        port_ = ntohs(address.sin_port);
        client_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // One thread can play both ends because the kernel finishes the handshake for a listening
        // socket: connect returns before accept is called.
        if (::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("loopback connect failed");
        }
        // The accepted end is kept open until the destructor, because closing either end would
        // take the connection out of the established state.
        accepted_ = ::accept(listener_, nullptr, nullptr);
    }
    ~Loopback() {
        ::close(client_);
        ::close(accepted_);
        ::close(listener_);
    }
    Loopback(const Loopback&) = delete;
    Loopback& operator=(const Loopback&) = delete;

    int port() const { return port_; }

private:
    int listener_ = -1;
    int client_ = -1;
    int accepted_ = -1;
    int port_ = 0;
};

TEST(ProcessMonitor, AMonitorThatListedBeforeSeesClientsStartAndEnd) {
    StandinRootDir root;
    ProcessMonitor monitor;
    const auto before = monitor.list_clients();
    const auto client = start_named(root, "mstsc.exe");
    const auto created = listed(monitor.list_clients(), client->pid());
    ASSERT_TRUE(created.has_value());
    // The earlier listing is a snapshot from before the start, which shows that the client really
    // was new to this monitor.
    EXPECT_FALSE(listed(before, client->pid()).has_value());
    // A second listing must repeat the same creation time for a process that is still running.
    EXPECT_EQ(listed(monitor.list_clients(), client->pid()), created);

    // Ended but not yet reaped: a zombie is not a running client.
    ::kill(client->pid(), SIGKILL);
    // The kill takes effect at some later moment, so the process state is polled. A missing stat
    // entry counts as ended too.
    ASSERT_TRUE(test::eventually([&] {
        const auto stat = platform::standin::procfs::read_stat(
            platform::standin::procfs::PROC_ROOT, static_cast<std::uint32_t>(client->pid()));
        return !stat || !stat->running();
    }));
    EXPECT_FALSE(listed(monitor.list_clients(), client->pid()).has_value());
    // Reaping comes after the check above, because it removes the zombie that the check is about.
    client->kill_and_reap();

    const auto next = start_named(root, "mstsc.exe");
    EXPECT_TRUE(listed(monitor.list_clients(), next->pid()).has_value());
}

TEST(ProcessMonitor, CountsEstablishedConnectionsToThePortAndAddresses) {
    StandinRootDir root;
    // Both ends of the connection belong to this process, so its own pid is the one that can be
    // found.
    Loopback connection;
    ProcessMonitor monitor;
    const std::int64_t self = ::getpid();
    const int port = connection.port();

    struct Case {
        const char* what;
        Pids pids;
        std::set<std::string> server_ips;
        int port;
        Pids expected;
    };
    const Case cases[] = {
        {"any address", {self}, {}, port, {self}},
        {"listed address", {self, 999999}, {"10.1.2.3", "127.0.0.1"}, port, {self}},
        {"address outside the list", {self}, {"10.1.2.3"}, port, {}},
        {"wrong port", {self}, {}, port == 65535 ? 1 : port + 1, {}},
        {"not a listed pid", {999999}, {}, port, {}},
    };
    for (const auto& c : cases) {
        const auto found = monitor.pids_with_established_tcp(c.pids, c.server_ips, c.port);
        // A present but empty set means that nothing matched, which is a different answer from no
        // value at all.
        ASSERT_TRUE(found.has_value()) << c.what;
        EXPECT_EQ(*found, c.expected) << c.what;
    }
    // Asking about no pids gives a present, empty set even while a matching connection exists.
    const auto none = monitor.pids_with_established_tcp({}, {}, port);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST(ProcessMonitor, CountsVisibleDialogsOfListedProcessesOnly) {
    StandinRootDir root;
    const auto other = start_named(root, "other.exe");
    const std::uint32_t self = ::getpid();
    const auto peer = static_cast<std::uint32_t>(other->pid());
    ProcessMonitor monitor;

    // A session window alone is no dialog.
    standin::create_window(self, "TscShellContainerClass", "Remote Desktop");
    EXPECT_EQ(monitor.pids_with_dialog({self}), Pids{});

    // The window has the dialog class but is created hidden, and it must not count until it is
    // shown further down.
    const auto hidden = standin::create_window(self, "#32770", "", false);
    EXPECT_EQ(monitor.pids_with_dialog({self}), Pids{});
    standin::create_window(peer, "#32770", "Remote Desktop Connection");
    // The other process now has a visible dialog, but its pid was not asked for.
    EXPECT_EQ(monitor.pids_with_dialog({self}), Pids{});
    EXPECT_EQ(monitor.pids_with_dialog({self, peer}), Pids{peer});

    standin::set_window_visible(hidden, true);
    // The parentheses around the expected set keep the macro from splitting its argument at the
    // comma between the braces.
    EXPECT_EQ(monitor.pids_with_dialog({self, peer}), (Pids{self, peer}));
    EXPECT_EQ(monitor.pids_with_dialog({}), Pids{});

    // Windows of an ended program are gone with it.
    other->kill_and_reap();
    EXPECT_EQ(monitor.pids_with_dialog({self, peer}), Pids{self});
}

TEST(ProcessMonitor, UnreadableWindowsAreAbsentNotEmpty) {
    StandinRootDir root;
    test::TempDir broken;
    // A directory takes the place of the database file, so the window data cannot be read as a
    // file.
    std::filesystem::create_directories(broken.path() / "standin.db");
    test::ScopedEnv elsewhere("SystemRoot", broken.path().string());
    ProcessMonitor monitor;
    // No value says that the windows could not be read; an empty set would claim that there is no
    // dialog.
    EXPECT_EQ(monitor.pids_with_dialog({static_cast<std::int64_t>(::getpid())}), std::nullopt);
    // With no pids to ask about the answer is known without any window data, so it is an empty set
    // even here.
    EXPECT_EQ(monitor.pids_with_dialog({}), Pids{});
}

} // namespace
} // namespace halvex
