// `halvex check` answers the saved-credential line of a FreeRDP profile from the keyring
// (gnome-keyring on a private session bus).
#include "adapters/keyring/keyring_store.hpp"
#include "cli/check_command.hpp"
#include "config.hpp"

#include <QTcpServer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

namespace halvex::cli {
namespace {

std::string check_output() {
    std::ostringstream out;
    std::ostringstream err;
    CliContext ctx{out, err, nullptr};
    EXPECT_EQ(run_check(CheckOptions{}, ctx), 0) << err.str();
    return out.str();
}

TEST(CheckWithKeyring, TheSavedCredentialOfAFreeRdpProfileIsTheKeyringsPassword) {
    AppConfig config;
    config.profile.host = "127.0.0.1";
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        config.profile.port = server.serverPort(); // closed again: the probe fails at once
    }
    config.profile.username = "anna";
    config.profile.client = std::string(CLIENT_FREERDP);
    config.save();

    EXPECT_THAT(check_output(), ::testing::EndsWith("saved credential      : False\n"));
    freerdp::KeyringStore().store("127.0.0.1", config.profile.port, "anna", "pw");
    EXPECT_THAT(check_output(), ::testing::EndsWith("saved credential      : True\n"));
}

} // namespace
} // namespace halvex::cli
