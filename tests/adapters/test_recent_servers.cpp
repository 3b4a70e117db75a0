/*
 * Checks the list of recently used servers and the lookup of saved RDP credentials. Each test sets
 * up a root of its own, writes events or credentials through the platform hooks, and then compares
 * what the functions under test answer. The events share one timestamp, so the order of the write
 * calls is what makes one newer than another. BrokenRoot covers the failure side, where there is
 * no readable store behind the call.
 */
#include "adapter_test_support.hpp"
#include "adapters/recent_servers.hpp"
#include "adapters/saved_credential.hpp"
#include "core/rdp_events.hpp"
#include "platform/credentials.hpp"
#include "platform/standin/hooks.hpp"

#include <gtest/gtest.h>

namespace halvex {
namespace {

namespace standin = platform::standin;
using test::StandinRootDir;
using Servers = std::vector<std::string>;

void write(int event_id, const std::string& value) {
    standin::write_event({.channel = std::string(CHANNEL),
                          .event_id = event_id,
                          .time = 1740816942.0,
                          .pid = 4120,
                          .activity_id = std::nullopt,
                          .data = {{"Value", value}}});
}

// A stand-in root whose store cannot be opened.
class BrokenRoot {
public:
    BrokenRoot() : env_("SystemRoot", dir_.path().string()) {
        // A directory takes the path of the database file, so opening it as a database fails.
        std::filesystem::create_directories(dir_.path() / "standin.db");
    }

private:
    test::TempDir dir_;
    // Must stay below dir_: members are built in declaration order, and the constructor reads
    // dir_.path() for this one.
    test::ScopedEnv env_;
};

TEST(RecentServers, NewestFirstWithoutRepeatsIgnoringCase) {
    StandinRootDir root;
    write(EVT_CONNECTING, "SERVER1");
    write(EVT_CONNECTING, "srv02:3390");
    write(EVT_DISCONNECTED, "2308");       // a reason, not a server
    write(EVT_SESSION_CONNECTED, "srv99"); // carries no server address
    write(EVT_MULTI_TRANSPORT_INIT, "9E1C6F0A-1b2c-4d5e-8f90-a1b2c3d4e5f6");
    // With its blanks stripped this repeats SERVER1. The newest spelling is kept and moves ahead
    // of srv02:3390.
    write(EVT_CONNECTING, "  server1 ");
    write(EVT_MULTI_TRANSPORT_INIT, "   ");
    EXPECT_EQ(detect_recent_servers(), (Servers{"server1", "srv02:3390"}));
}

TEST(RecentServers, KeepsTheMostRecentLimit) {
    StandinRootDir root;
    for (int i = 1; i <= 6; ++i) {
        write(EVT_CONNECTING, "srv0" + std::to_string(i));
    }
    // Six servers are written and five come back: the default limit drops srv01, the oldest.
    EXPECT_EQ(detect_recent_servers(), (Servers{"srv06", "srv05", "srv04", "srv03", "srv02"}));
    EXPECT_EQ(detect_recent_servers(2), (Servers{"srv06", "srv05"}));
    // A limit of zero means no entries, not an unlimited list.
    EXPECT_EQ(detect_recent_servers(0), Servers{});
}

TEST(RecentServers, OnlyWholeGuidsAreSkipped) {
    StandinRootDir root;
    write(EVT_MULTI_TRANSPORT_INIT, "{9e1c6f0a-1b2c-4d5e-8f90-a1b2c3d4e5f6}");
    write(EVT_MULTI_TRANSPORT_INIT, "9e1c6f0a-1b2c-4d5e-8f90-a1b2c3d4e5f6x");
    write(EVT_MULTI_TRANSPORT_INIT, "9e1c6f0a-1b2c-4d5e-8f90-a1b2c3d4e5f6");
    EXPECT_EQ(detect_recent_servers(), (Servers{"9e1c6f0a-1b2c-4d5e-8f90-a1b2c3d4e5f6x",
                                                "{9e1c6f0a-1b2c-4d5e-8f90-a1b2c3d4e5f6}"}));
}

TEST(RecentServers, EmptyOrUnreadableHistoryGivesNothing) {
    {
        StandinRootDir root;
        EXPECT_EQ(detect_recent_servers(), Servers{});
    }
    BrokenRoot broken;
    EXPECT_EQ(detect_recent_servers(), Servers{});
}

TEST(SavedCredential, ReportsWhetherTheClientsEntryExists) {
    StandinRootDir root;
    standin::add_credential("TERMSRV/srv01", platform::CREDENTIAL_TYPE_DOMAIN_PASSWORD);
    standin::add_credential("TERMSRV/srv02", platform::CREDENTIAL_TYPE_GENERIC);
    EXPECT_EQ(has_saved_rdp_credential("srv01"), true);
    EXPECT_EQ(has_saved_rdp_credential("srv02"), false); // another type of entry
    EXPECT_EQ(has_saved_rdp_credential("srv03"), false);
    EXPECT_EQ(has_saved_rdp_credential("srv01:3390"), false); // the host exactly as given
    // The earlier lookup answered true, so this also shows that the answer follows the store and
    // is not remembered.
    standin::remove_credential("TERMSRV/srv01", platform::CREDENTIAL_TYPE_DOMAIN_PASSWORD);
    EXPECT_EQ(has_saved_rdp_credential("srv01"), false);
}

TEST(SavedCredential, AbsentWhenTheStoreCannotTell) {
    BrokenRoot broken;
    // nullopt means unknown, which callers can tell from false, where the store was read and held
    // no entry.
    EXPECT_EQ(has_saved_rdp_credential("srv01"), std::nullopt);
}

} // namespace
} // namespace halvex
