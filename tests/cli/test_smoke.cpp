// The real `halvex` binary, once.
#include "simulators.hpp"
#include "temp_dir.hpp"

#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace halvex::test {
namespace {

struct Output {
    // Stays -1 when popen fails or the program does not exit normally, a value no real exit code
    // can take.
    int code = -1;
    std::string text; // standard output and error
};

Output run(const std::string& arguments) {
    // popen captures standard output only, so 2>&1 folds standard error into the same pipe.
    const std::string command = (bin_dir() / "halvex").string() + " " + arguments + " 2>&1";
    Output output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    std::array<char, 512> chunk{};
    while (const auto got = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
        output.text.append(chunk.data(), got);
    }
    const int status = ::pclose(pipe);
    // pclose gives a wait status, not the exit code: on Linux an exit code of 2 arrives as 512.
    output.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

TEST(HalvexBinary, VersionUsageAndOneCommand) {
    // The child process inherits the two variables set from these folders, so its files land in a
    // temporary place.
    TempDir data;
    TempDir root;
    ::setenv("LOCALAPPDATA", data.path().c_str(), 1);
    ::setenv("SystemRoot", root.path().c_str(), 1);

    EXPECT_EQ(run("--version").text, "0.2.2\n");
    EXPECT_EQ(run("--version").code, 0);

    const auto usage = run("");
    EXPECT_EQ(usage.code, 2);
    // rfind limited to position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(usage.text.rfind("Usage: halvex", 0), 0u) << usage.text;

    const auto events = run("events");
    EXPECT_EQ(events.code, 0) << events.text;
    EXPECT_EQ(events.text, "");
    EXPECT_TRUE(std::filesystem::exists(data.path() / "Halvex" / "logs" / "halvex.log"));

    const auto check = run("check");
    EXPECT_EQ(check.code, 1);
    EXPECT_EQ(check.text, "profile.host is required\n");
}

} // namespace
} // namespace halvex::test
