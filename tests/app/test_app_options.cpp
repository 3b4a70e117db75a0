// The desktop executable's options: its own two, everything else ignored.
#include "app/app_options.hpp"

#include <gtest/gtest.h>

namespace halvex::test {
namespace {

// The arguments come without the program name, so the first element is already a candidate option.
TEST(AppOptions, OwnOptionsAreReadAndOthersIgnored) {
    struct Case {
        std::vector<std::string> args;
        bool minimized;
        bool verbose;
    };
    // Parsing has to carry on past unknown options and their values: in the "-platform xcb" case
    // the final "--minimized" still counts. Repeating an option changes nothing.
    for (const Case& c :
         {Case{{}, false, false}, Case{{"--minimized"}, true, false}, Case{{"-v"}, false, true},
          Case{{"--verbose", "--minimized"}, true, true},
          Case{{"--unknown", "value", "-platform", "xcb", "--minimized"}, true, false},
          Case{{"C:\\Users\\An\\file.rdp"}, false, false},
          Case{{"--minimized", "-v", "--minimized", "--verbose"}, true, true}}) {
        const auto parsed = app::parse_app_options(c.args);
        // An absent exit code lets the application start; --help and --version below yield 0
        // instead.
        EXPECT_FALSE(parsed.exit_code) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.options.minimized, c.minimized) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.options.verbose, c.verbose) << ::testing::PrintToString(c.args);
    }
}

TEST(AppOptions, HelpEndsAtOnce) {
    // The capture starts before the call because the help is printed during parsing.
    testing::internal::CaptureStdout();
    const auto parsed = app::parse_app_options({"--help"});
    const std::string help = testing::internal::GetCapturedStdout();
    EXPECT_EQ(parsed.exit_code, 0);
    // One phrase is enough here, so the rest of the help can be reworded freely.
    EXPECT_NE(help.find("start hidden in the system tray"), std::string::npos) << help;
}

TEST(AppOptions, VersionEndsAtOnce) {
    testing::internal::CaptureStdout();
    const auto parsed = app::parse_app_options({"--version"});
    // The whole output is compared, so anything printed besides the version and its newline fails
    // the test.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(HALVEX_VERSION) + "\n");
    EXPECT_EQ(parsed.exit_code, 0);
}

} // namespace
} // namespace halvex::test
