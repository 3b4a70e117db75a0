/*
 * Checks how launching at login is switched on and off through a Run value, and how the command
 * stored there is put together. The fixture points SystemRoot at a temporary folder of its own,
 * and `run_value` reads the stored data back without going through the code under test. The
 * launch-command tests need no registry.
 */
#include "adapters/autostart.hpp"
#include "platform/registry.hpp"
#include "temp_dir.hpp"

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace halvex::autostart {
namespace {

class Autostart : public ::testing::Test {
protected:
    // `root_` is a member, so it is already built when this body runs.
    Autostart() { ::setenv("SystemRoot", root_.path().c_str(), 1); }
    ~Autostart() override { ::unsetenv("SystemRoot"); }

    // The Run value as stored, or absent.
    static std::optional<platform::RegValue> run_value() {
        const auto key = platform::reg_open_key(std::string(RUN_KEY), platform::RegAccess::READ);
        // A missing key and a missing value both come back as absent.
        if (!key) {
            return std::nullopt;
        }
        auto value = platform::reg_query_value(key.value(), std::string(VALUE_NAME));
        return value ? std::optional(value.value()) : std::nullopt;
    }

    test::TempDir root_;
};

TEST_F(Autostart, SwitchesTheRunValueOnAndOff) {
    EXPECT_FALSE(is_enabled());

    set_enabled(true, "/opt/halvex/Halvex");
    EXPECT_TRUE(is_enabled());
    const auto value = run_value();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, platform::REG_TYPE_SZ);
    EXPECT_EQ(value->as_text(), "/opt/halvex/Halvex --minimized");

    // Enabling again replaces the data.
    set_enabled(true, "/opt/other/Halvex");
    EXPECT_EQ(run_value()->as_text(), "/opt/other/Halvex --minimized");

    set_enabled(false);
    EXPECT_FALSE(is_enabled());
    EXPECT_FALSE(run_value());
    // Switching off twice is allowed: an absent value is not an error.
    EXPECT_NO_THROW(set_enabled(false));
    EXPECT_FALSE(is_enabled());
}

// An empty binary value is enough, so presence decides and not type or content.
TEST_F(Autostart, AnyRunValueCountsAsEnabled) {
    const auto key = platform::reg_create_key(std::string(RUN_KEY), platform::RegAccess::WRITE);
    ASSERT_EQ(platform::reg_set_value(key.value(), "halvex", platform::RegValue::binary({})), 0u);
    EXPECT_TRUE(is_enabled());
}

// The quotes go around the path alone, leaving the switch as a separate argument. An empty path is
// refused.
TEST(LaunchCommand, QuotesAPathWithBlanksOnly) {
    EXPECT_EQ(launch_command("C:\\Program Files\\Halvex\\Halvex.exe"),
              "\"C:\\Program Files\\Halvex\\Halvex.exe\" --minimized");
    EXPECT_EQ(launch_command("C:\\Tools\\Halvex.exe"), "C:\\Tools\\Halvex.exe --minimized");
    EXPECT_THROW(launch_command(""), std::invalid_argument);
}

TEST(LaunchCommand, DefaultsToTheRunningApplication) {
    // Has to run before the application object below exists, since its absence is what makes the
    // call throw.
    EXPECT_THROW(launch_command(), std::runtime_error);

    // Qt keeps referring to argc and argv, so they are declared before `app` and outlive it.
    int argc = 1;
    std::string name = "test_autostart";
    char* argv[] = {name.data(), nullptr};
    QCoreApplication app(argc, argv);
    // The link names the real executable, whereas argv[0] here is just a bare name. Passing it
    // through launch_command applies the same quoting to both sides.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(launch_command(), launch_command(self));
}

} // namespace
} // namespace halvex::autostart
