/*
 * Builds events and client snapshots by hand and checks what can be read back from them. The event
 * tests go through one helper, because the accessors under test depend on both the event id and
 * the "Value" item of the data. The snapshot tests cover copying and equality, including fields
 * that are unset. The last tests turn enumeration members into text and back, which holds only
 * while the two directions agree.
 */
#include "core/models.hpp"
#include "core/rdp_events.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace halvex {
namespace {

// A given value is placed behind an item named "Other", so an accessor that took the first item
// instead of looking up "Value" would return "x" and fail. With nullopt the data keeps its
// default, which is a different case from an item holding an empty string.
RdpEvent event_with(int event_id, std::optional<std::string> value) {
    RdpEvent event;
    event.event_id = event_id;
    if (value) {
        event.data = {{"Other", "x"}, {"Value", *value}};
    }
    return event;
}

struct ReasonCase {
    int event_id;
    std::optional<std::string> value;
    std::optional<int> expected;
};

class DisconnectReason : public ::testing::TestWithParam<ReasonCase> {};

// Surrounding blanks, tabs and newlines are dropped, then the whole rest must be decimal: " 2308 "
// gives 2308, while "12abc" gives nothing rather than 12. A number too large for int also gives
// nullopt and no exception. The same text under another event id is not a reason at all.
TEST_P(DisconnectReason, ParsesOnlyADecimalValueOfADisconnect) {
    const auto& c = GetParam();
    EXPECT_EQ(event_with(c.event_id, c.value).disconnect_reason(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DisconnectReason,
                         ::testing::Values(ReasonCase{EVT_DISCONNECTED, "2308", 2308},
                                           ReasonCase{EVT_DISCONNECTED, " 2308 ", 2308},
                                           ReasonCase{EVT_DISCONNECTED, "\t3\n", 3},
                                           ReasonCase{EVT_DISCONNECTED, "", std::nullopt},
                                           ReasonCase{EVT_DISCONNECTED, "   ", std::nullopt},
                                           ReasonCase{EVT_DISCONNECTED, "abc", std::nullopt},
                                           ReasonCase{EVT_DISCONNECTED, "12abc", std::nullopt},
                                           ReasonCase{EVT_DISCONNECTED, "0x904", std::nullopt},
                                           ReasonCase{EVT_DISCONNECTED, "99999999999999999999",
                                                      std::nullopt},
                                           ReasonCase{EVT_DISCONNECTED, std::nullopt, std::nullopt},
                                           ReasonCase{EVT_CONNECTING, "5", std::nullopt},
                                           ReasonCase{EVT_SESSION_CONNECTED, "5", std::nullopt}));

// The address comes back as logged, with its port and its upper-case letters.
TEST(RdpEventTest, ServerAddressOnlyForConnectingAndMultiTransport) {
    EXPECT_EQ(event_with(EVT_CONNECTING, "srv01:3389").server_address(), "srv01:3389");
    EXPECT_EQ(event_with(EVT_MULTI_TRANSPORT_INIT, "Srv01").server_address(), "Srv01");
    EXPECT_EQ(event_with(EVT_MULTI_TRANSPORT_INIT, std::nullopt).server_address(), std::nullopt);
    EXPECT_EQ(event_with(EVT_SESSION_CONNECTED, "srv01").server_address(), std::nullopt);
    EXPECT_EQ(event_with(EVT_DISCONNECTED, "srv01").server_address(), std::nullopt);
}

TEST(RdpEventTest, ValueIsAbsentWithoutTheItemAndMayBeEmpty) {
    EXPECT_EQ(event_with(EVT_TCP_STATE, std::nullopt).value(), std::nullopt);
    EXPECT_EQ(event_with(EVT_TCP_STATE, "").value(), "");
}

TEST(ClientSnapshotTest, CopyIsIndependent) {
    ClientSnapshot original;
    original.pid = 7;
    original.server = "srv01";
    original.phase = ClientPhase::CONNECTED;
    ClientSnapshot copied = original.copy();
    EXPECT_EQ(copied, original);
    copied.phase = ClientPhase::DISCONNECTED;
    copied.server = "other";
    EXPECT_EQ(original.phase, ClientPhase::CONNECTED);
    EXPECT_EQ(original.server, "srv01");
}

TEST(ModelsTest, OptionalFieldsDistinguishAbsentFromFalse) {
    ClientSnapshot absent;
    ClientSnapshot explicit_false = absent;
    // The field has three states, and equality must tell unset from false.
    explicit_false.tcp_established = false;
    EXPECT_NE(absent, explicit_false);
}

TEST(ModelsTest, EnumerationTextsAreTheMemberNames) {
    EXPECT_EQ(to_text(Phase::NATIVE_RECONNECT_WAIT), "NATIVE_RECONNECT_WAIT");
    EXPECT_EQ(to_text(Phase::RECOVERY_FAILED), "RECOVERY_FAILED");
    EXPECT_EQ(to_text(HealthState::AUTHENTICATION_REQUIRED), "AUTHENTICATION_REQUIRED");
    EXPECT_EQ(to_text(HealthState::STOPPED), "STOPPED");
    EXPECT_EQ(to_text(Confidence::INFERRED), "INFERRED");
    EXPECT_EQ(to_text(ClientPhase::TRANSPORT_CONNECTED), "TRANSPORT_CONNECTED");
    EXPECT_EQ(to_text(ActionKind::CLOSE_CLIENT), "CLOSE_CLIENT");
}

TEST(ModelsTest, TextsReadBackToTheirMembers) {
    // The loop relies on the members being numbered from 0 without gaps and on RECOVERY_FAILED
    // being the last; a member added after it would not be visited.
    for (int i = 0; i <= static_cast<int>(Phase::RECOVERY_FAILED); ++i) {
        const auto phase = static_cast<Phase>(i);
        EXPECT_EQ(phase_from_text(to_text(phase)), phase);
    }
    for (int i = 0; i <= static_cast<int>(HealthState::STOPPED); ++i) {
        const auto state = static_cast<HealthState>(i);
        EXPECT_EQ(health_state_from_text(to_text(state)), state);
    }
    EXPECT_EQ(action_kind_from_text("NOTIFY"), ActionKind::NOTIFY);
    // Reading is case-sensitive, and unknown text gives nullopt instead of a default member.
    EXPECT_EQ(phase_from_text("monitoring"), std::nullopt);
}

} // namespace
} // namespace halvex
