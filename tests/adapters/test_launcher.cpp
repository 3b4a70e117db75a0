#include "adapter_test_support.hpp"
#include "adapters/launcher.hpp"
#include "adapters/process_monitor.hpp"
#include "platform/command_line.hpp"
#include "platform/process.hpp"
#include "platform/standin/hooks.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvex {
namespace {

namespace standin = platform::standin;
using test::ChildProcess;
using test::LogCapture;
using test::ScopedEnv;
using test::StandinRootDir;

// For closes expected to be decided without waiting for a client to end; tests that do wait for
// one pass a longer grace of their own.
constexpr double SHORT_GRACE_S = 0.5;

// Clients started from this test's root: other programs on the machine may run clients too.
std::size_t clients_from(const std::filesystem::path& root) {
    std::size_t count = 0;
    for (const auto& [pid, created] : ProcessMonitor().list_clients()) {
        std::error_code error;
        // A process may end between the listing and this lookup. The error code form turns that
        // into a client that is not counted instead of an exception.
        const auto exe =
            std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
        count += !error && exe.string().starts_with(root.string()) ? 1 : 0;
    }
    return count;
}

// Reads the time straight from the process, so that a test can shift it by a known amount before
// handing it to close. The process must still exist.
double create_time_of(std::int64_t pid) {
    const auto handle = platform::open_process(static_cast<platform::ProcessId>(pid));
    return platform::process_create_time(handle.value()).value();
}

class LauncherTest : public ::testing::Test {
protected:
    // The root member is already constructed when SetUp runs. Each test thus begins with a client
    // installed, and the one that needs it missing removes it again.
    void SetUp() override { test::install_fake_client(root.system32() / "mstsc.exe"); }

    // The program as the launcher names it on this system.
    std::string program() const { return root.path().string() + "\\System32\\mstsc.exe"; }

    // Launches the fake client live and waits until its windows exist.
    std::int64_t launch_client(const std::vector<std::pair<std::string, std::string>>& env = {}) {
        // A child inherits the environment at the moment it is started, so the settings are kept
        // in a container that lives until this function returns, well past the launch.
        std::vector<std::unique_ptr<ScopedEnv>> settings;
        // The counter gives ready-0, ready-1 and so on, so the file of an earlier client in the
        // same test cannot satisfy the wait for a later one.
        const auto ready = root.path() / ("ready-" + std::to_string(launches_++));
        settings.push_back(std::make_unique<ScopedEnv>("HALVEX_FAKE_READY_FILE", ready.string()));
        for (const auto& [name, value] : env) {
            settings.push_back(std::make_unique<ScopedEnv>(name, value));
        }
        const auto result = RdpLauncher(false).launch("srv01", 3389, std::nullopt);
        // ASSERT macros need a function returning void, so failures are only recorded here. A
        // launch without a pid comes back as 0, which callers catch with ASSERT_GT.
        EXPECT_FALSE(result.error.has_value()) << result.error.value_or("");
        EXPECT_TRUE(test::wait_for_file(ready));
        started_.push_back(result.pid.value_or(0));
        return result.pid.value_or(0);
    }

    void TearDown() override {
        // Nothing launched may outlive its test.
        for (const auto pid : started_) {
            // The check for a positive pid matters: kill with 0 would signal the test's own
            // process group. Clients that a test has already closed are skipped.
            if (pid > 0 && test::process_alive(static_cast<pid_t>(pid))) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
        }
    }

    // Declared first, so it is destroyed last. TearDown runs before any member is destroyed, hence
    // clients are killed while their folder still exists.
    StandinRootDir root;
    LogCapture log{"halvex.adapters.system"};
    std::vector<std::int64_t> started_;
    int launches_ = 0;
};

TEST_F(LauncherTest, BuildsTheClientCommand) {
    // Port 3389 is the default and is left out of the argument; 3390 is appended after a colon.
    // The third call shows that an empty file name counts as no file at all.
    EXPECT_EQ(RdpLauncher::build_command("srv01", 3389, std::nullopt),
              (std::vector<std::string>{program(), "/v:srv01"}));
    EXPECT_EQ(RdpLauncher::build_command("srv01", 3390, std::nullopt),
              (std::vector<std::string>{program(), "/v:srv01:3390"}));
    EXPECT_EQ(RdpLauncher::build_command("srv01", 3390, std::string()),
              (std::vector<std::string>{program(), "/v:srv01:3390"}));
    // A configured .rdp file wins over host and port.
    EXPECT_EQ(RdpLauncher::build_command("srv01", 3390, std::string(R"(C:\My Files\work.rdp)")),
              (std::vector<std::string>{program(), R"(C:\My Files\work.rdp)"}));

    // A root given with a trailing separator still names one folder.
    ScopedEnv trailing("SystemRoot", R"(C:\Windows\)");
    EXPECT_EQ(RdpLauncher::build_command("h", 3389, std::nullopt).front(),
              R"(C:\Windows\System32\mstsc.exe)");
}

TEST_F(LauncherTest, DryRunOnlyLogs) {
    // Default construction gives a dry run; a launcher that acts has to be asked for with false.
    RdpLauncher dry;
    EXPECT_TRUE(dry.dry_run());
    // The test does not create this file. A live launch would report a missing file as an error,
    // while the dry run still gives a default result and logs the command it would have used.
    const auto result = dry.launch("srv01", 3389, std::string("/tmp/My Files/work.rdp"));
    EXPECT_EQ(result, LaunchResult{});
    EXPECT_EQ(log.count("warning [DRY-RUN] would launch: " + platform::quote_argument(program()) +
                        " \"/tmp/My Files/work.rdp\""),
              1u)
        << log.all();
    EXPECT_EQ(clients_from(root.path()), 0u);

    // Close looks at nothing: a stranger with a window gets no message.
    const auto window = standin::create_window(::getpid(), "#32770", "");
    // The test's own pid would be refused by a live close because of its program name, so the true
    // returned here comes from the dry run alone.
    EXPECT_TRUE(dry.close(::getpid(), std::nullopt, SHORT_GRACE_S));
    EXPECT_TRUE(standin::posted_messages(window).empty());
    EXPECT_EQ(
        log.count("warning [DRY-RUN] would close stale mstsc pid=" + std::to_string(::getpid())),
        1u);
}

TEST_F(LauncherTest, LaunchPassesAnRdpFileWithBlanksAsOneArgument) {
    const auto rdp = root.path() / "My Files" / "work & play.rdp";
    std::filesystem::create_directories(rdp.parent_path());
    std::ofstream(rdp) << "full address:s:srv01\n";
    const auto args = root.path() / "args.txt";
    const auto ready = root.path() / "ready";
    // Both variables must be set before the launch, as the client sees them only through its
    // inherited environment.
    ScopedEnv record("HALVEX_FAKE_ARGS_FILE", args.string());
    ScopedEnv signal("HALVEX_FAKE_READY_FILE", ready.string());

    const auto result = RdpLauncher(false).launch("ignored", 3390, rdp.string());
    ASSERT_FALSE(result.error.has_value()) << *result.error;
    ASSERT_TRUE(result.pid.has_value());
    // Launched without launch_client, so the pid is noted by hand for TearDown to find.
    started_.push_back(*result.pid);
    ASSERT_TRUE(test::wait_for_file(ready));
    // One recorded line means one argument. Split at its blanks, the tail of the path would arrive
    // as separate pieces ending in "Files/work", "&" and "play.rdp".
    EXPECT_EQ(test::read_lines(args), std::vector<std::string>{rdp.string()});
    EXPECT_EQ(clients_from(root.path()), 1u);
    // Comparable with what the process monitor reports.
    const auto clients = ProcessMonitor().list_clients();
    const auto found = std::find_if(clients.begin(), clients.end(),
                                    [&](const auto& c) { return c.first == *result.pid; });
    ASSERT_NE(found, clients.end());
    // Close compares a given creation time with that of the process, so launcher and monitor have
    // to report the same value for one client.
    EXPECT_DOUBLE_EQ(found->second, *result.create_time);
    EXPECT_EQ(log.count("info launched mstsc pid=" + std::to_string(*result.pid)), 1u);
}

TEST_F(LauncherTest, TheClientStartsInTheUsersProfileFolder) {
    // Not in this process's folder, which for Halvex is its install folder.
    const auto profile = root.path() / "profile";
    std::filesystem::create_directories(profile);
    const auto cwd = root.path() / "cwd.txt";
    const auto ready = root.path() / "ready";
    ScopedEnv home("HOME", profile.string());
    ScopedEnv record("HALVEX_FAKE_CWD_FILE", cwd.string());
    ScopedEnv signal("HALVEX_FAKE_READY_FILE", ready.string());
    ASSERT_NE(std::filesystem::current_path(), profile);

    const auto result = RdpLauncher(false).launch("srv01", 3389, std::nullopt);
    ASSERT_FALSE(result.error.has_value()) << *result.error;
    started_.push_back(*result.pid);
    ASSERT_TRUE(test::wait_for_file(ready));
    EXPECT_EQ(test::read_lines(cwd), std::vector<std::string>{profile.string()});
}

TEST_F(LauncherTest, LaunchFailuresAreReportedNotThrown) {
    RdpLauncher live(false);
    const auto missing = (root.path() / "none.rdp").string();
    const auto no_file = live.launch("srv01", 3389, missing);
    EXPECT_EQ(no_file.error, ".rdp file not found: " + missing);
    EXPECT_FALSE(no_file.pid.has_value());
    // A folder is no .rdp file either.
    EXPECT_EQ(live.launch("srv01", 3389, root.path().string()).error,
              ".rdp file not found: " + root.path().string());
    EXPECT_EQ(clients_from(root.path()), 0u);

    // Removed only now, after the file cases, so that those fail because of the .rdp path and not
    // for want of a program.
    std::filesystem::remove(root.system32() / "mstsc.exe");
    const auto no_program = live.launch("srv01", 3389, std::nullopt);
    EXPECT_EQ(no_program.error, platform::format_error(platform::win_error::FILE_NOT_FOUND));
    EXPECT_FALSE(no_program.pid.has_value());
    EXPECT_FALSE(no_program.create_time.has_value());
}

TEST_F(LauncherTest, CloseEndsACooperativeClient) {
    const auto pid = launch_client();
    ASSERT_GT(pid, 0);
    // A creation time 1.5 s off is still accepted, while 2.5 s is refused in a later test, so the
    // tolerance lies between the two. The 10 s grace is an upper limit for the client to end by
    // itself.
    EXPECT_TRUE(RdpLauncher(false).close(pid, create_time_of(pid) + 1.5, 10.0));
    EXPECT_FALSE(test::process_alive(static_cast<pid_t>(pid)));
    EXPECT_EQ(log.count("did not close gracefully"), 0u);
}

TEST_F(LauncherTest, ClientIgnoringCloseIsTerminatedAfterEveryVisibleWindowWasAsked) {
    const auto messages = root.path() / "messages.txt";
    const auto pid = launch_client({{"HALVEX_FAKE_IGNORE_CLOSE", "1"},
                                    {"HALVEX_FAKE_MESSAGES_FILE", messages.string()},
                                    {"HALVEX_FAKE_DIALOG", "1"}});
    ASSERT_GT(pid, 0);
    // Long enough for the client to have read its messages before it is terminated.
    EXPECT_TRUE(RdpLauncher(false).close(pid, std::nullopt, 1.0));
    EXPECT_FALSE(test::process_alive(static_cast<pid_t>(pid)));
    EXPECT_EQ(log.count("info mstsc pid " + std::to_string(pid) +
                        " did not close gracefully; terminating"),
              1u);
    // Session window and dialog alike; the hidden window is not asked.
    auto lines = test::read_lines(messages);
    // The order in which windows are asked is not part of the contract, so the lines are sorted
    // before the comparison.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"dialog 16", "main 16"}));
}

// A client running with more rights than Halvex (as administrator on Windows; here the root's
// client beside Halvex run by an ordinary account, which may not signal it): its windows refuse
// WM_CLOSE and ending it is denied. The close says so at once, without waiting out the grace for
// a message that was never delivered, and the client runs on untouched.
TEST_F(LauncherTest, AClientOfMoreRightsIsDeniedAtOnceAndLeftRunning) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the client must run as root beside an ordinary account";
    }
    const auto messages = root.path() / "messages.txt";
    const auto pid = launch_client({{"HALVEX_FAKE_MESSAGES_FILE", messages.string()}});
    ASSERT_GT(pid, 0);
    const double created = create_time_of(pid);
    // The ordinary account may read the stand-in's windows. SQLite removes its -shm and -wal
    // files when its last connection closes, so one listed here may be gone a moment later.
    namespace fs = std::filesystem;
    fs::permissions(root.path(), fs::perms::all);
    for (const auto& entry : fs::directory_iterator(root.path())) {
        if (entry.path().filename().string().starts_with("standin.db")) {
            std::error_code gone;
            fs::permissions(entry.path(),
                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::group_write | fs::perms::others_read |
                                fs::perms::others_write,
                            gone);
            if (gone && gone != std::errc::no_such_file_or_directory) {
                FAIL() << entry.path() << ": " << gone.message();
            }
        }
    }
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        int outcome = -1;
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            outcome = static_cast<int>(RdpLauncher(false).close_outcome(pid, created, 5.0));
        }
        [[maybe_unused]] const auto written = ::write(report[1], &outcome, sizeof outcome);
        ::_exit(0);
    }
    ::close(report[1]);
    int outcome = -1;
    EXPECT_EQ(::read(report[0], &outcome, sizeof outcome), static_cast<ssize_t>(sizeof outcome));
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(outcome, static_cast<int>(CloseOutcome::DENIED));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // a delivered message would show
    EXPECT_TRUE(test::process_alive(static_cast<pid_t>(pid)));
    EXPECT_FALSE(fs::exists(messages));
    // As root the same close asks, and the client goes.
    EXPECT_EQ(RdpLauncher(false).close_outcome(pid, created, 10.0), CloseOutcome::CLOSED);
}

TEST_F(LauncherTest, CloseRefusesAClientWhoseCreationTimeIsOff) {
    const auto messages = root.path() / "messages.txt";
    const auto pid = launch_client({{"HALVEX_FAKE_MESSAGES_FILE", messages.string()}});
    ASSERT_GT(pid, 0);
    const double created = create_time_of(pid);
    // Off in either direction is refused, so a process older than expected is rejected just like a
    // younger one. Both refusals log the same line, hence the count of 2.
    EXPECT_FALSE(RdpLauncher(false).close(pid, created - 2.5, SHORT_GRACE_S));
    EXPECT_FALSE(RdpLauncher(false).close(pid, created + 2.5, SHORT_GRACE_S));
    EXPECT_EQ(log.count("error refusing to close pid " + std::to_string(pid) +
                        ": create time mismatch (PID reused)"),
              2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // a posted message would show
    EXPECT_TRUE(test::process_alive(static_cast<pid_t>(pid)));
    // The client was told to record its messages here, so a file that does not exist shows that
    // none arrived.
    EXPECT_FALSE(std::filesystem::exists(messages));
}

TEST_F(LauncherTest, CloseRefusesAnotherProgram) {
    // The id now belongs to a program of another name, which has a window of its own.
    const auto program = root.path() / "bin" / "notepad.exe";
    // The same fake client under another file name, so the image name is what sets it apart from a
    // real target.
    test::install_fake_client(program);
    const auto ready = root.path() / "stranger-ready";
    ScopedEnv signal("HALVEX_FAKE_READY_FILE", ready.string());
    ChildProcess stranger({program.string()});
    ASSERT_TRUE(test::wait_for_file(ready));

    // Without a creation time to compare, the refusal can only come from the program name.
    EXPECT_FALSE(RdpLauncher(false).close(stranger.pid(), std::nullopt, SHORT_GRACE_S));
    EXPECT_FALSE(RdpLauncher(false).close(::getpid(), std::nullopt, SHORT_GRACE_S));
    EXPECT_EQ(log.count("error refusing to close pid " + std::to_string(stranger.pid()) +
                        ": not mstsc.exe"),
              1u);
    EXPECT_TRUE(test::process_alive(stranger.pid()));
}

TEST_F(LauncherTest, CloseOfAProcessThatIsGoneSucceeds) {
    ChildProcess gone({"/bin/true"});
    const auto pid = gone.pid();
    // Reaping matters as well as killing: a child that is dead but not waited for would still
    // occupy its pid.
    gone.kill_and_reap();
    EXPECT_TRUE(RdpLauncher(false).close(pid, std::nullopt, SHORT_GRACE_S));
    // With the process gone there is no creation time to compare, so even an arbitrary expected
    // value leads to success.
    EXPECT_TRUE(RdpLauncher(false).close(pid, 12345.0, SHORT_GRACE_S));

    // Ids no process can have are refused, not reported closed.
    for (const std::int64_t bad : {0LL, -1LL, 1LL << 40}) {
        // The last value is 1,099,511,627,776, which does not fit in 32 bits; cut down to 32 bits
        // it would become 0, so the range has to be checked before any narrowing.
        EXPECT_FALSE(RdpLauncher(false).close(bad, std::nullopt, SHORT_GRACE_S)) << bad;
    }
}

} // namespace
} // namespace halvex
