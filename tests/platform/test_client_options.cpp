/*
 * Checks how a command line, a saved connection file and the environment become a target host and
 * port and reconnect timings. parse_address answers malformed text with an empty optional, whereas
 * parse_command_line and timings_from_environment throw std::invalid_argument. The file cases
 * write real files into a temporary directory, and the timing case sets process-wide environment
 * variables before each call.
 */
#include "../../tools/client_sim/client_options.hpp"
#include "temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace halvex::sim {
namespace {

TEST(ClientOptions, AddressesParse) {
    struct Case {
        std::string given;
        std::optional<std::pair<std::string, int>> expected;
    };
    // Without a port 3389 is used. More than one colon without brackets makes the whole text an
    // IPv6 host, so a port there needs the bracketed form. Ports 0 and 99999 fall outside the
    // valid range.
    const std::vector<Case> cases = {
        {"srv01", {{"srv01", 3389}}},
        {"srv01:3390", {{"srv01", 3390}}},
        {"[fe80::1]:3390", {{"fe80::1", 3390}}},
        {"[::1]", {{"::1", 3389}}},
        {"fe80::1", {{"fe80::1", 3389}}},
        {"srv01:0", std::nullopt},
        {"srv01:99999", std::nullopt},
        {"srv01:x", std::nullopt},
        {":3389", std::nullopt},
        {"[::1", std::nullopt},
        {"[::1]x", std::nullopt},
        {"  ", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto target = parse_address(c.given);
        ASSERT_EQ(target.has_value(), c.expected.has_value()) << c.given;
        if (target) {
            EXPECT_EQ(target->host, c.expected->first) << c.given;
            EXPECT_EQ(target->port, c.expected->second) << c.given;
        }
    }
}

TEST(ClientOptions, CommandLineTakesSwitchOrRdpFile) {
    EXPECT_EQ(parse_command_line({"/v:srv01:3390"}).address, "srv01:3390");
    EXPECT_THROW(parse_command_line({}), std::invalid_argument);
    EXPECT_THROW(parse_command_line({"/v:"}), std::invalid_argument);

    test::TempDir dir;
    // UTF-16LE with a byte-order mark, as the real client saves it.
    const std::string text = "full address:s:srv02\r\nserver port:i:3391\r\n";
    // All characters of the text are ASCII, so each becomes its own byte followed by a zero byte.
    std::string utf16 = "\xFF\xFE";
    for (const char c : text) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is parsed.
    std::ofstream(dir.path() / "a.rdp", std::ios::binary) << utf16;
    const auto target = parse_command_line({(dir.path() / "a.rdp").string()});
    EXPECT_EQ(target.host, "srv02");
    EXPECT_EQ(target.port, 3391);

    // A readable file without an address is rejected just like a missing one.
    std::ofstream(dir.path() / "b.rdp") << "username:s:bob\n";
    EXPECT_THROW(parse_command_line({(dir.path() / "b.rdp").string()}), std::invalid_argument);
    EXPECT_THROW(parse_command_line({(dir.path() / "missing.rdp").string()}),
                 std::invalid_argument);
}

TEST(ClientOptions, TimingsComeFromTheEnvironment) {
    ::setenv("HALVEX_SIM_RECONNECT_ATTEMPTS", "2", 1);
    ::setenv("HALVEX_SIM_RECONNECT_INTERVAL_S", "0.25", 1);
    const auto timings = timings_from_environment();
    EXPECT_EQ(timings.reconnect_attempts, 2);
    EXPECT_DOUBLE_EQ(timings.reconnect_interval_s, 0.25);
    ::setenv("HALVEX_SIM_RECONNECT_INTERVAL_S", "soon", 1);
    // The attempts variable still holds a valid 2, so the interval alone causes the exception.
    // Text fails here, and a negative number below.
    EXPECT_THROW(timings_from_environment(), std::invalid_argument);
    ::setenv("HALVEX_SIM_RECONNECT_INTERVAL_S", "-1", 1);
    EXPECT_THROW(timings_from_environment(), std::invalid_argument);
}

} // namespace
} // namespace halvex::sim
