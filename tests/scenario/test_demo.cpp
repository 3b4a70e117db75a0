// The demonstration behind `make run`, ended by DEMO_SECONDS: it shows a whole fallback
// recovery and leaves no process behind.
#include "simulators.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <regex>
#include <string>
#include <sys/wait.h>

namespace halvex::test {
namespace {

using ::testing::HasSubstr;

// Processes whose environment holds `variable` exactly.
std::vector<std::string> processes_with(const std::string& variable) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream environ(entry.path() / "environ");
        for (std::string item; std::getline(environ, item, '\0');) {
            if (item == variable) {
                std::ifstream comm(entry.path() / "comm");
                std::string name;
                std::getline(comm, name);
                found.push_back(entry.path().filename().string() + " " + name);
                break;
            }
        }
    }
    return found;
}

TEST(Demo, ShowsARecoveryAndEndsCleanly) {
    const std::filesystem::path source = std::getenv("HALVEX_SOURCE_DIR");
    const std::string command =
        "DEMO_MODE=cli DEMO_SECONDS=25 DEMO_DROP_AFTER=4 DEMO_OUTAGE=3 bash " +
        (source / "scripts" / "run-demo").string() + " " + bin_dir().parent_path().string() +
        " 2>&1 </dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> chunk{};
    while (const auto got = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
        output.append(chunk.data(), got);
    }
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;

    EXPECT_THAT(output, HasSubstr("STATE MONITORING -> NATIVE_RECONNECT_WAIT"));
    EXPECT_THAT(output, HasSubstr("STATE CHECKING -> VERIFYING: launching Remote Desktop"));
    EXPECT_THAT(output, HasSubstr("NOTIFY Remote Desktop session restored (fallback reconnect)."));
    EXPECT_THAT(output, HasSubstr("\nstopped\n"));
    EXPECT_THAT(output, HasSubstr("no demo process is left"));

    std::smatch scratch;
    ASSERT_TRUE(std::regex_search(output, scratch, std::regex("scratch folder (\\S+)")));
    EXPECT_FALSE(std::filesystem::exists(scratch[1].str()));
    EXPECT_THAT(processes_with("LOCALAPPDATA=" + scratch[1].str() + "/data"), ::testing::IsEmpty());
}

} // namespace
} // namespace halvex::test
