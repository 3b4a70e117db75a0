// Quitting from the tray while the server is blackholed: a certificate check and the engine's
// probe both wait on a port that never answers. The process ends within 2 s of "Thoát Halvex",
// sanitizer-clean, with none of its worker threads alive when the application object goes.
#include "blackhole_port.hpp"
#include "eventually.hpp"
#include "temp_dir.hpp"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace halvex::test {
namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

long long monotonic_ns() {
    // The monotonic clock is not moved by changes to the wall time and reads the same in every
    // process, so a stamp taken here can be set against one from the child.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

TEST(DesktopQuit, QuitFromTheTrayEndsWithinTwoSecondsWhileTheServerIsBlackholed) {
    const TempDir data;
    const TempDir root;
    const TempDir out;
    std::filesystem::create_directories(data.path() / "Halvex");
    std::filesystem::create_directories(root.path() / "System32");
    const BlackholePort server;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the child can read it.
    std::ofstream(data.path() / "Halvex" / "config.json")
        << R"({"profile": {"name": "Test", "host": "127.0.0.1", "port": )" << server.port()
        << R"(}, "settings": {"tick_interval_s": 0.5}})";
    const auto quit_file = out.path() / "quit.txt";
    const auto output = out.path() / "app.out";

    // putenv keeps the pointer instead of copying, so these strings have to outlive the loop in
    // the child, up to execv.
    const std::vector<std::string> env{
        "LOCALAPPDATA=" + data.path().string(), "SystemRoot=" + root.path().string(),
        "HALVEX_TEST_BLACKHOLE_PORT=" + std::to_string(server.port()),
        "HALVEX_TEST_QUIT_FILE=" + quit_file.string()};
    // Close-on-exec drops this descriptor in the new program, while the dup2 copies on 1 and 2 do
    // not inherit the flag and stay open.
    const int out_fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& variable : env) {
            ::putenv(const_cast<char*>(variable.c_str()));
        }
        ::dup2(out_fd, 1);
        ::dup2(out_fd, 2);
        std::string program = std::getenv("HALVEX_QUIT_PROBE");
        char* args[] = {program.data(), nullptr};
        ::execv(args[0], args);
        ::_exit(127);
    }
    ::close(out_fd);

    // Wait for the exit itself without a polling period of our own: a waiting thread notes
    // the moment waitpid returns.
    int status = 0;
    // Zero means the child has not been reaped yet. It is atomic because the polling below reads
    // it while the waiter runs; status is plain and may be read only after the join.
    std::atomic<long long> exited_at{0};
    std::thread waiter([&] {
        ::waitpid(pid, &status, 0);
        exited_at = monotonic_ns();
    });
    // Signal 0 delivers nothing and only tests that the pid exists, which stays true until waitpid
    // reaps the child. The 120 s merely bound a hang; the 2 s limit is checked separately.
    const bool ended = eventually([&] { return ::kill(pid, 0) != 0 || exited_at != 0; }, 120.0);
    // Killing a hung child lets waitpid return, so the join below cannot block forever.
    if (!ended) {
        ::kill(pid, SIGKILL);
    }
    // Joined before the first ASSERT, since returning with a joinable std::thread would terminate
    // the test program.
    waiter.join();
    ASSERT_TRUE(ended) << read_file(output);

    const std::string report = read_file(quit_file);
    std::istringstream lines(report);
    long long quit_at = 0;
    std::vector<std::string> threads;
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 matches only at the start of the line: "thread cert-check" fails
        // here, matches the next branch and yields "cert-check".
        if (line.rfind("quit_at ", 0) == 0) {
            quit_at = std::stoll(line.substr(8));
        } else if (line.rfind("thread ", 0) == 0) {
            threads.push_back(line.substr(7));
        }
    }
    ASSERT_NE(quit_at, 0) << "the quit was never triggered\n" << read_file(output);
    // For example, a quit at 5'000'000'000 ns and an exit at 6'500'000'000 ns give 1.5 s.
    const double seconds = static_cast<double>(exited_at.load() - quit_at) / 1e9;
    std::cout << "time from \"Thoát Halvex\" to process exit: " << seconds << " s" << std::endl;
    EXPECT_LT(seconds, 2.0);
    EXPECT_TRUE(WIFEXITED(status)) << read_file(output);
    EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(output);
    EXPECT_THAT(read_file(output), ::testing::Not(::testing::HasSubstr("Sanitizer")));
    for (const char* worker :
         {"cert-check", "halvex-monitor", "detect-servers", "history-compact"}) {
        EXPECT_THAT(threads, ::testing::Not(::testing::Contains(std::string(worker))));
    }
}

} // namespace
} // namespace halvex::test
