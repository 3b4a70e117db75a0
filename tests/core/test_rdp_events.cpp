/*
 * Checks the functions that turn disconnect codes and server names into text, a recovery class or
 * a canonical name. Each parameterised suite pairs a struct of input and expected result with one
 * TEST_P body, and INSTANTIATE_TEST_SUITE_P feeds it the rows, so a new case is one more row.
 * Absent input has its own row in all four tables, because a missing code or name must give a
 * defined answer and not be read as 0 or as empty text.
 */
#include "core/rdp_events.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace halvex {
namespace {

struct DescribeCase {
    std::optional<int> code;
    std::string expected;
};

class DescribeReason : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeReason, ComposesCodeHexAndText) {
    EXPECT_EQ(describe_reason(GetParam().code), GetParam().expected);
}

// Hex digits are upper case and unpadded: 267 is 256 + 11, so 0x10B. Code 0 is a real code without
// a text, while an absent code gives the bare word "unknown".
INSTANTIATE_TEST_SUITE_P(
    Cases, DescribeReason,
    ::testing::Values(
        DescribeCase{2308, "2308 (0x904): Socket closed / connection lost [observed]"},
        DescribeCase{1, "1 (0x1): Local disconnection (window closed by user) [observed]"},
        DescribeCase{516, "516 (0x204): Socket connect failed (0x204) [observed]"},
        DescribeCase{267, "267 (0x10B): Undocumented; observed as first disconnect of a network "
                          "outage [observed]"},
        DescribeCase{263, "263 (0x107): Connection failed during SSL/security handshake (after "
                          "226 RDPClient_SSL) [observed]"},
        DescribeCase{1028, "1028 (0x404): Socket receive failed"},
        DescribeCase{999, "999 (0x3E7): unmapped code"}, DescribeCase{0, "0 (0x0): unmapped code"},
        DescribeCase{std::nullopt, "unknown"}));

TEST(RdpEventsTest, EveryKnownReasonHasItsText) {
    // Pins the table size, so adding or removing a reason means changing 14 here as well.
    EXPECT_EQ(REASON_TEXT.size(), 14u);
    for (const auto& [code, text] : REASON_TEXT) {
        EXPECT_EQ(reason_text(code), text);
    }
    EXPECT_EQ(reason_text(4), std::nullopt);
}

struct ClassifyCase {
    std::optional<int> code;
    ReasonClass expected;
};

class ClassifyReason : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyReason, WithDefaultSets) {
    EXPECT_EQ(classify_reason(GetParam().code), GetParam().expected);
}

// Codes in neither default set, such as 999, and an absent code fall through to NETWORK, the class
// that leads to a recovery.
INSTANTIATE_TEST_SUITE_P(Cases, ClassifyReason,
                         ::testing::Values(ClassifyCase{1, ReasonClass::INTENTIONAL},
                                           ClassifyCase{2, ReasonClass::INTENTIONAL},
                                           ClassifyCase{2055, ReasonClass::NEEDS_USER},
                                           ClassifyCase{3, ReasonClass::NETWORK},
                                           ClassifyCase{263, ReasonClass::NETWORK},
                                           ClassifyCase{267, ReasonClass::NETWORK},
                                           ClassifyCase{516, ReasonClass::NETWORK},
                                           ClassifyCase{2308, ReasonClass::NETWORK},
                                           ClassifyCase{999, ReasonClass::NETWORK},
                                           ClassifyCase{std::nullopt, ReasonClass::NETWORK}));

// The second argument is the intentional set, the third the needs-user set. Passed sets replace
// the defaults, so with both empty even code 1 becomes NETWORK. A code in both sets is
// INTENTIONAL, because that set wins.
TEST(RdpEventsTest, ClassifyWithCustomSets) {
    EXPECT_EQ(classify_reason(1, {1}, {1}), ReasonClass::INTENTIONAL);
    EXPECT_EQ(classify_reason(3, {}, {3}), ReasonClass::NEEDS_USER);
    EXPECT_EQ(classify_reason(1, {}, {}), ReasonClass::NETWORK);
    // An absent code must not be looked up as 0, even when both sets contain 0.
    EXPECT_EQ(classify_reason(std::nullopt, {0}, {0}), ReasonClass::NETWORK);
}

TEST(RdpEventsTest, ReasonClassTexts) {
    EXPECT_EQ(to_text(ReasonClass::INTENTIONAL), "INTENTIONAL");
    EXPECT_EQ(to_text(ReasonClass::NEEDS_USER), "NEEDS_USER");
    EXPECT_EQ(to_text(ReasonClass::NETWORK), "NETWORK");
}

TEST(RdpEventsTest, AttemptEvents) {
    for (const int id : {1024, 1026, 1028, 1102, 226}) {
        EXPECT_TRUE(is_attempt_event(id)) << id;
    }
    // The first four are relevant events but not connection attempts; 0 is in neither group.
    for (const int id : {1025, 1027, 1103, 1105, 0}) {
        EXPECT_FALSE(is_attempt_event(id)) << id;
    }
    // Array equality compares position by position, so the order of the ids is pinned too.
    EXPECT_EQ(RELEVANT_EVENT_IDS,
              (std::array<int, 9>{1024, 1025, 1026, 1027, 1102, 1103, 1105, 226, 1028}));
}

struct NormalizeCase {
    std::optional<std::string> input;
    std::optional<std::string> expected;
};

class NormalizeServer : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeServer, Canonicalises) {
    EXPECT_EQ(normalize_server(GetParam().input), GetParam().expected);
}

// A bare IPv6 address keeps its last group although a colon precedes it. An unclosed bracket
// leaves the text as it was, and a name that is empty once port and blanks are gone becomes
// absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeServer,
    ::testing::Values(NormalizeCase{"SRV01", "srv01"}, NormalizeCase{"  Srv01:3390 ", "srv01"},
                      NormalizeCase{"[FE80::1]:3389", "fe80::1"},
                      NormalizeCase{"fe80::1", "fe80::1"}, NormalizeCase{"[fe80::1", "[fe80::1"},
                      NormalizeCase{"[]:3389", std::nullopt}, NormalizeCase{":3389", std::nullopt},
                      NormalizeCase{"   ", std::nullopt}, NormalizeCase{"", std::nullopt},
                      NormalizeCase{std::nullopt, std::nullopt},
                      NormalizeCase{"10.0.0.5:3389", "10.0.0.5"},
                      NormalizeCase{"Host.Example.COM", "host.example.com"}));

TEST(ServerNames, KeepThePortWhereTheNameShowsOne) {
    struct Case {
        std::optional<std::string> input;
        std::optional<ServerName> expected;
    };
    // A port that is no number, or is above 65535 like 70000, is dropped while the name stays. A
    // bare GUID, with or without braces, is not a server name, but the same GUID with a domain
    // suffix is one.
    const std::vector<Case> cases{
        {"SRV01", ServerName{"srv01", std::nullopt}},
        {"  Srv01:3390 ", ServerName{"srv01", 3390}},
        {"[FE80::1]:3389", ServerName{"fe80::1", 3389}},
        {"[fe80::1]", ServerName{"fe80::1", std::nullopt}},
        {"fe80::1", ServerName{"fe80::1", std::nullopt}},
        {"srv01:http", ServerName{"srv01", std::nullopt}},
        {"srv01:70000", ServerName{"srv01", std::nullopt}},
        {":3389", std::nullopt},
        {"29A7892D-8743-4A3F-85E3-06FE9D7977B4", std::nullopt},
        {"{29a7892d-8743-4a3f-85e3-06fe9d7977b4}", std::nullopt},
        {"29A7892D-8743-4A3F-85E3-06FE9D7977B4.corp",
         ServerName{"29a7892d-8743-4a3f-85e3-06fe9d7977b4.corp", std::nullopt}},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_server_name(c.input), c.expected) << c.input.value_or("(absent)");
    }
}

} // namespace
} // namespace halvex
