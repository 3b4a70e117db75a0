// A FreeRDP profile's client, launched the way the desktop and the command line build it, gets
// the keyring's password on its standard input and nowhere else (gnome-keyring on a private
// session bus; a stand-in xfreerdp on PATH that records what it got).
#include "adapters/keyring/keyring_store.hpp"
#include "client_family.hpp"
#include "config.hpp"
#include "eventually.hpp"
#include "platform/path_text.hpp"
#include "temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>

namespace halvex {
namespace {

std::string read_all(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file below the folder, read whole, one after another.
std::string read_tree(const std::filesystem::path& folder) {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            all += read_all(entry.path());
        }
    }
    return all;
}

TEST(LaunchWithKeyring, TheClientGetsTheKeyringsPasswordOnItsStandardInputOnly) {
    const test::TempDir bin;
    const auto fake = bin.path() / "xfreerdp";
    {
        std::ofstream script(fake);
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\ncat > \"$0.stdin.part\"\n"
                  "mv \"$0.stdin.part\" \"$0.stdin\"\n";
    }
    ::chmod(fake.c_str(), 0700);
    ::setenv("PATH", (platform::path_to_utf8(bin.path()) + ":/usr/bin:/bin").c_str(), 1);

    AppConfig config;
    config.profile.host = "127.0.0.1";
    config.profile.username = "anna";
    config.profile.client = std::string(CLIENT_FREERDP);
    config.profile.freerdp_options = "/cert:tofu";
    const std::string secret = "pw from the keyring";
    freerdp::KeyringStore().store("127.0.0.1", 3389, "anna", secret);

    const auto family = client_adapters(config, false, desktop_secret_store());
    const LaunchResult launched = family.launcher->launch("127.0.0.1", 3389, std::nullopt);
    ASSERT_TRUE(launched.pid) << launched.error.value_or("");
    auto stdin_file = fake;
    stdin_file += ".stdin";
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(stdin_file); }));
    EXPECT_EQ(read_all(stdin_file), secret + "\n");

    auto args_file = fake;
    args_file += ".args";
    const std::string args = read_all(args_file);
    EXPECT_NE(args.find("/from-stdin:force\n"), std::string::npos) << args;
    EXPECT_NE(args.find("/u:anna\n"), std::string::npos) << args;
    EXPECT_EQ(args.find(secret), std::string::npos);
    // Nothing Halvex keeps (configuration, logs, the client's log folder) holds it.
    config.save();
    EXPECT_EQ(read_tree(data_dir()).find(secret), std::string::npos);
}

} // namespace
} // namespace halvex
