// The real `Halvex` executable on the fixture's display: one instance per user, the tray-only
// start, and an unreadable configuration. Windows are looked at from outside, as a user sees
// them, with xdotool.
#include "child_process.hpp"
#include "eventually.hpp"
#include "platform/named_mutex.hpp"
#include "simulators.hpp"
#include "temp_dir.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace halvex::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Standard output of a shell command.
std::string shell(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::string output;
    std::array<char, 4096> chunk{};
    // A read of zero bytes ends the loop. Only the bytes just read are appended, so leftovers of
    // an earlier, fuller chunk never slip in.
    while (const auto got = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
        output.append(chunk.data(), got);
    }
    ::pclose(pipe);
    return output;
}

struct XWindow {
    std::string id;
    int width = 0;
    int height = 0;
};

// Mapped windows titled exactly "Halvex" on $DISPLAY, with their sizes.
std::vector<XWindow> visible_halvex_windows() {
    std::vector<XWindow> found;
    std::istringstream ids(shell("xdotool search --onlyvisible --name '^Halvex$' 2>/dev/null"));
    for (std::string id; std::getline(ids, id);) {
        XWindow window{id};
        // A window can close between the search and this query. Then no size lines arrive and both
        // sizes stay 0, which the two size checks below reject.
        std::istringstream geometry(shell("xdotool getwindowgeometry --shell " + id));
        for (std::string line; std::getline(geometry, line);) {
            if (line.rfind("WIDTH=", 0) == 0) {
                // The name with its equals sign is 6 characters long, so "WIDTH=1560" gives 1560;
                // "HEIGHT=" takes 7.
                window.width = std::stoi(line.substr(6));
            } else if (line.rfind("HEIGHT=", 0) == 0) {
                window.height = std::stoi(line.substr(7));
            }
        }
        found.push_back(window);
    }
    return found;
}

// The main window is at least its minimum size; message boxes are far smaller.
bool main_window_shown() {
    for (const auto& window : visible_halvex_windows()) {
        if (window.width >= 1000 && window.height >= 600) {
            return true;
        }
    }
    return false;
}

// Tells a message box from the main window by width alone: 51 to 999 pixels counts. A window whose
// size could not be read has width 0 and is passed over.
std::optional<XWindow> message_box_shown() {
    for (const auto& window : visible_halvex_windows()) {
        if (window.width < 1000 && window.width > 50) {
            return window;
        }
    }
    return std::nullopt;
}

// One run of the executable with extra environment, its output kept in a file.
class DesktopProcess {
public:
    // `as_nobody`: run by an ordinary account (the test runs as root), as a start beside an
    // instance with more rights than its own.
    DesktopProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& env,
                   const std::filesystem::path& output, bool as_nobody = false)
        : output_(output) {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<std::string> argv{(bin_dir() / "Halvex").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            for (const auto& variable : env) {
                ::putenv(const_cast<char*>(variable.c_str()));
            }
            ::dup2(out, 1);
            ::dup2(out, 2);
            if (as_nobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                ::_exit(126);
            }
            std::vector<char*> args;
            for (auto& a : argv) {
                args.push_back(a.data());
            }
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out);
    }
    ~DesktopProcess() {
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    DesktopProcess(const DesktopProcess&) = delete;
    DesktopProcess& operator=(const DesktopProcess&) = delete;

    // The exit code once it ended within the time; absent otherwise.
    std::optional<int> wait_exit(double timeout_s) {
        int status = 0;
        // WNOHANG makes each poll return at once: 0 while the child still runs, its pid once it
        // has ended.
        if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_s)) {
            return std::nullopt;
        }
        reaped_ = true;
        // A child ended by a signal has no exit code; -1 stands for that and cannot match an
        // expected 0 or 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Asks it to end, as `make run` does on Ctrl+C.
    std::optional<int> terminate(double timeout_s = 15.0) {
        ::kill(pid_, SIGTERM);
        return wait_exit(timeout_s);
    }
    std::string output() const { return read_file(output_); }

private:
    std::filesystem::path output_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

class DesktopStart : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("LOCALAPPDATA", data_.path().c_str(), 1);
        ::setenv("SystemRoot", root_.path().c_str(), 1);
        // An ofstream does not create missing folders, so this must exist before write_config.
        std::filesystem::create_directories(folder());
    }

    std::filesystem::path folder() const { return data_.path() / "Halvex"; }
    std::string log_text() const { return read_file(folder() / "logs" / "halvex.log"); }
    bool logged(const std::string& text, double timeout_s = 20.0) const {
        return eventually([&] { return log_text().find(text) != std::string::npos; }, timeout_s);
    }
    void write_config(const std::string& text) const {
        std::ofstream(folder() / "config.json", std::ios::binary) << text;
    }
    void write_server_config() const {
        // A closed port: the engine runs and finds the server down; no dialog is involved.
        write_config(R"({"profile": {"name": "Test", "host": "127.0.0.1", "port": 9}})");
    }
    std::unique_ptr<DesktopProcess> start(const std::vector<std::string>& arguments,
                                          const std::vector<std::string>& env = {},
                                          bool as_nobody = false) {
        return std::make_unique<DesktopProcess>(
            arguments, env, out_.path() / ("run" + std::to_string(runs_++) + ".out"), as_nobody);
    }

    TempDir data_;
    TempDir root_;
    TempDir out_;
    int runs_ = 0;
};

TEST_F(DesktopStart, SecondInstanceBringsTheFirstForwardAndEndsWithoutLogging) {
    write_server_config();
    const auto first = start({"--minimized"});
    // The second start must wait for this line; with both starting together, either could become
    // the first instance.
    ASSERT_TRUE(logged("started minimized to tray")) << first->output();
    EXPECT_FALSE(eventually(main_window_shown, 1.0)) << "only the tray icon";

    // Another data folder for the second start: it must not even create its logs there.
    TempDir other;
    const auto second = start({"-v", "--minimized"}, {"LOCALAPPDATA=" + other.path().string()});
    EXPECT_EQ(second->wait_exit(10.0), 0);
    EXPECT_EQ(second->output(), "") << "no verbose log line either";
    EXPECT_FALSE(std::filesystem::exists(other.path() / "Halvex" / "logs"));
    EXPECT_TRUE(eventually(main_window_shown, 10.0)) << "the first instance came to the front";

    EXPECT_EQ(first->terminate(), 0) << first->output();
    // Read after the process has ended, so errors logged during its shutdown count too.
    EXPECT_THAT(log_text(), Not(HasSubstr("ERROR")));
}

// No config.json is written here, so there is no server to watch and --minimized gives way to the
// window.
TEST_F(DesktopStart, MinimizedWithoutAServerShowsTheWindow) {
    const auto app = start({"--minimized"});
    EXPECT_TRUE(eventually(main_window_shown, 20.0)) << app->output();
    EXPECT_THAT(log_text(), Not(HasSubstr("started minimized")));
    EXPECT_EQ(app->terminate(), 0) << app->output();
}

TEST_F(DesktopStart, MinimizedWithoutATrayHostShowsTheWindow) {
    // A display of its own, without a tray host; ended with SIGTERM so that it removes its
    // socket and lock file.
    int pipe_fds[2];
    // Xvfb chooses a free display number itself and writes it to this pipe, ended by a newline, so
    // parallel runs do not compete for a fixed one.
    ASSERT_EQ(::pipe(pipe_fds), 0);
    struct OwnDisplay {
        pid_t pid;
        // xvfb is declared before app, so app is destroyed first and its display outlives it.
        ~OwnDisplay() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } xvfb{spawn({"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0", "1920x1080x24",
                  "-nolisten", "tcp"})};
    ::close(pipe_fds[1]);
    // The parent's write end is closed by now. If Xvfb dies early, read returns 0 and the loop
    // ends with an empty number instead of blocking.
    std::string number;
    char c = 0;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') {
        number.push_back(c);
    }
    ::close(pipe_fds[0]);
    ASSERT_FALSE(number.empty());
    const std::string display = ":" + number;
    // The child and the xdotool calls both take DISPLAY from this process, so switching it moves
    // the whole test to the new display.
    const std::string saved_display = std::getenv("DISPLAY");
    ::setenv("DISPLAY", display.c_str(), 1);

    write_server_config();
    const auto app = start({"--minimized"});
    EXPECT_TRUE(eventually(main_window_shown, 20.0)) << app->output();
    EXPECT_THAT(log_text(), Not(HasSubstr("started minimized")));
    EXPECT_EQ(app->terminate(), 0) << app->output();
    ::setenv("DISPLAY", saved_display.c_str(), 1);
}

TEST_F(DesktopStart, ProfileWithoutMonitoringStartsTheEngineStopped) {
    write_config(R"({"profile": {"name": "Test", "host": "127.0.0.1", "port": 9,
                     "monitoring_enabled": false},
                    "settings": {"tick_interval_s": 0.5, "heartbeat_interval_s": 1.0}})");
    const auto app = start({});
    EXPECT_TRUE(logged("engine started for 127.0.0.1:9 (safe_mode=False)")) << app->output();
    EXPECT_TRUE(logged("heartbeat phase=STOPPED health=STOPPED"));
    EXPECT_TRUE(eventually(main_window_shown, 20.0));
    EXPECT_EQ(app->terminate(), 0) << app->output();
}

TEST_F(DesktopStart, InvalidSettingsWarnAndOpenTheWindowWithoutAnEngine) {
    // Readable, but the port breaks a rule: the window opens so that it can be corrected.
    write_config(R"({"profile": {"name": "Test", "host": "127.0.0.1", "port": 0}})");
    const auto app = start({"--minimized"});
    std::optional<XWindow> box;
    // The lambda stores the window of the successful poll, so its id is at hand for the key press.
    ASSERT_TRUE(eventually([&] { return (box = message_box_shown()).has_value(); }, 20.0))
        << app->output();
    // --sync waits until the box has the focus; without it Return could go to another window.
    shell("xdotool windowfocus --sync " + box->id + " key --clearmodifiers Return");
    EXPECT_TRUE(eventually(main_window_shown, 20.0)) << "even with --minimized";
    EXPECT_THAT(log_text(), Not(HasSubstr("engine started")));
    EXPECT_EQ(app->terminate(), 0) << app->output();
}

TEST_F(DesktopStart, AHistoryThatCannotBeOpenedIsReportedNotCrashedOn) {
    std::filesystem::create_directories(folder() / "history.db"); // a folder in its place
    const auto app = start({});
    std::optional<XWindow> box;
    ASSERT_TRUE(eventually([&] { return (box = message_box_shown()).has_value(); }, 20.0))
        << app->output();
    shell("xdotool windowfocus --sync " + box->id + " key --clearmodifiers Return");
    // The program ends by itself once the box is dismissed, so no signal is sent.
    EXPECT_EQ(app->wait_exit(15.0), 1) << app->output();
    EXPECT_THAT(log_text(), HasSubstr("desktop start failed"));
}

TEST_F(DesktopStart, BrokenConfigurationWarnsOpensSetUpAndStaysAsItWas) {
    // The doubled comma is what makes the JSON invalid.
    const std::string broken = "{\"profile\": {\"host\": \"10.0.0.5\",, oops\n";
    write_config(broken);
    const auto app = start({"--minimized"});
    std::optional<XWindow> box;
    ASSERT_TRUE(eventually([&] { return (box = message_box_shown()).has_value(); }, 20.0))
        << app->output();
    EXPECT_TRUE(logged("config load failed"));
    // Must be checked while the box is still open, since dismissing it brings up the main window.
    EXPECT_FALSE(main_window_shown()) << "the warning comes first";

    shell("xdotool windowfocus --sync " + box->id + " key --clearmodifiers Return");
    EXPECT_TRUE(eventually(main_window_shown, 20.0)) << "set-up opens: no server is configured";
    EXPECT_EQ(app->terminate(), 0) << app->output();
    // Compared after the exit, so a save made while closing would show as well.
    EXPECT_EQ(read_file(folder() / "config.json"), broken) << "byte for byte";
}

// An instance that holds the mutex without answering: one that is quitting. A start meanwhile
// waits for it to end and then comes up as the instance itself.
TEST_F(DesktopStart, AStartDuringAQuitWaitsForTheOldInstanceAndShowsTheWindow) {
    auto quitting = platform::create_named_mutex("Halvex.SingleInstance");
    ASSERT_TRUE(quitting.ok());
    ASSERT_FALSE(quitting.value().already_exists());
    const auto app = start({});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(app->wait_exit(0.0).has_value()) << "ended without a window: " << app->output();
    quitting = platform::Failure{platform::win_error::GEN_FAILURE}; // the old instance has ended
    EXPECT_TRUE(eventually(main_window_shown, 20.0)) << app->output();
    EXPECT_EQ(app->terminate(), 0) << app->output();
}

// One that never ends: the start says why no window comes, and starts nothing itself.
TEST_F(DesktopStart, AStartBesideAnInstanceThatNeverAnswersSaysWhy) {
    const auto holder = platform::create_named_mutex("Halvex.SingleInstance");
    ASSERT_TRUE(holder.ok());
    write_server_config();
    const auto app = start({});
    std::optional<XWindow> box;
    ASSERT_TRUE(eventually([&] { return (box = message_box_shown()).has_value(); }, 20.0))
        << app->output();
    EXPECT_FALSE(main_window_shown());
    EXPECT_FALSE(std::filesystem::exists(folder() / "logs")) << "no engine, no log of its own";
    EXPECT_FALSE(std::filesystem::exists(folder() / "history.db"));
    shell("xdotool windowfocus --sync " + box->id + " key --clearmodifiers Return");
    EXPECT_EQ(app->wait_exit(15.0), 0) << app->output();
}

// The first instance runs with more rights than the second (on Windows: as administrator), so
// the second may not even open the mutex. That is an instance all the same: the second says so
// and starts no engine of its own.
// Whether an ordinary account can run the program at all: a checkout in a folder of root's
// own is closed to it.
bool nobody_can_run(const std::filesystem::path& program) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        ::_exit(::access(program.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

TEST_F(DesktopStart, AStartBesideAnInstanceWithMoreRightsSaysSoAndStartsNothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to start the second instance as another account";
    }
    if (!nobody_can_run(bin_dir() / "Halvex")) {
        GTEST_SKIP() << "the build folder is closed to an ordinary account";
    }
    const auto elevated = platform::create_named_mutex("Halvex.SingleInstance");
    ASSERT_TRUE(elevated.ok());
    // A data folder the second start could use, were it to take itself for the first.
    TempDir open_data;
    std::filesystem::permissions(open_data.path(), std::filesystem::perms::all);
    std::filesystem::permissions(out_.path(), std::filesystem::perms::all);
    const std::vector<std::string> env{"LOCALAPPDATA=" + open_data.path().string(),
                                       "HOME=" + open_data.path().string()};
    const auto app = start({}, env, true);
    std::optional<XWindow> box;
    ASSERT_TRUE(eventually([&] { return (box = message_box_shown()).has_value(); }, 20.0))
        << app->output();
    EXPECT_FALSE(main_window_shown());
    EXPECT_FALSE(std::filesystem::exists(open_data.path() / "Halvex")) << "no log, no history";
    shell("xdotool windowfocus --sync " + box->id + " key --clearmodifiers Return");
    EXPECT_EQ(app->wait_exit(15.0), 0) << app->output();
}

} // namespace
} // namespace halvex::test
