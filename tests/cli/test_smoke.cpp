// The real `halvex` binary, once.
#include "child_process.hpp"
#include "eventually.hpp"
#include "simulators.hpp"
#include "temp_dir.hpp"

#include <array>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace halvex::test {
namespace {

// Runs the built program as a child process and judges it from outside, by exit code, printed text
// and log file. Commands that end by themselves go through a shell pipe read to its end, while
// `monitor` is spawned with its output in a file that is polled until it is time to send the
// signal. Children inherit the environment, so each test points it at temporary folders before
// starting one.
struct Output {
    int code = -1;
    std::string text; // standard output and error
};

Output run(const std::string& arguments) {
    const std::string command = (bin_dir() / "halvex").string() + " " + arguments + " 2>&1";
    Output output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    std::array<char, 512> chunk{};
    // fread returns 0 at the end of the output, which ends the loop; a short last chunk adds only
    // the bytes it got.
    while (const auto got = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
        output.text.append(chunk.data(), got);
    }
    const int status = ::pclose(pipe);
    // pclose returns a wait status, not an exit code, so it has to be unpacked; anything but a
    // normal exit becomes -1.
    output.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

TEST(HalvexBinary, VersionUsageAndOneCommand) {
    TempDir data;
    TempDir root;
    ::setenv("LOCALAPPDATA", data.path().c_str(), 1);
    ::setenv("SystemRoot", root.path().c_str(), 1);

    EXPECT_EQ(run("--version").text, std::string(HALVEX_VERSION) + "\n");
    EXPECT_EQ(run("--version").code, 0);

    const auto usage = run("");
    EXPECT_EQ(usage.code, 2);
    // rfind with position 0 can match only at the start, so this is a "starts with" check.
    EXPECT_EQ(usage.text.rfind("Usage: halvex", 0), 0u) << usage.text;

    const auto events = run("events");
    EXPECT_EQ(events.code, 0) << events.text;
    EXPECT_EQ(events.text, "");
    EXPECT_TRUE(std::filesystem::exists(data.path() / "Halvex" / "logs" / "halvex.log"));

    // The fresh data folder holds no configuration, so the host is the empty default and
    // validation refuses it.
    const auto check = run("check");
    EXPECT_EQ(check.code, 1);
    EXPECT_EQ(check.text, "profile.host is required\n");
}

// A file that cannot be opened reads as empty text, so polling can go on until the content
// appears.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The console closing (SIGHUP) and the session ending (SIGTERM) stop `monitor` as Ctrl+C does:
// the engine joined, its last log line written, the history closed, "stopped" printed.
TEST(HalvexBinary, MonitorStopsCleanlyWhenTheConsoleOrTheSessionEnds) {
    // Each signal gets new folders, so output and log cannot come from the previous round.
    for (const int signal : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(::strsignal(signal));
        TempDir data;
        TempDir root;
        ::setenv("LOCALAPPDATA", data.path().c_str(), 1);
        ::setenv("SystemRoot", root.path().c_str(), 1);
        const auto output = data.path() / "monitor.out";
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const pid_t pid = spawn(
            {(bin_dir() / "halvex").string(), "monitor", "--host", "127.0.0.1", "--port", "1"}, -1,
            out, out);
        ::close(out);
        ASSERT_TRUE(eventually(
            [&] { return read_file(output).find("replayed ") != std::string::npos; }, 30.0))
            << read_file(output);
        ::kill(pid, signal);
        int status = 0;
        const bool ended =
            eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 15.0);
        // A child that ignored the signal is killed and reaped before the assertion below can
        // leave the test.
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(ended) << read_file(output);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal\n" << read_file(output);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::string printed = read_file(output);
        // "stopped\n" is 8 characters; the "replayed " seen earlier guarantees at least 9, so the
        // subtraction cannot wrap.
        EXPECT_EQ(printed.substr(printed.size() - 8), "stopped\n") << printed;
        const std::string log = read_file(data.path() / "Halvex" / "logs" / "halvex.log");
        EXPECT_NE(log.find("halvex: monitor stopped"), std::string::npos) << log;
    }
}

} // namespace
} // namespace halvex::test
