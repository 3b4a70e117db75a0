/*
 * Checks how a retry delay is computed from an index: pick from the list, limit it, then spread it
 * by a random factor. Tests of exact values switch the jitter off, and the others pass a seeded
 * generator so that runs repeat. The rest covers the constructor's rules and the order in which
 * they are reported.
 */
#include "core/retry_policy.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvex {
namespace {

TEST(RetryPolicyTest, DelaysWithoutJitterFollowTheListAndClamp) {
    RetryPolicy policy({5, 10, 20, 30, 60}, 60.0, 0.0);
    // Indexes outside the list use the nearest end: 9 gives the last delay, 60, and -3 the first,
    // 5.
    const std::vector<std::pair<int, double>> cases{{0, 5},  {1, 10}, {2, 20}, {3, 30},
                                                    {4, 60}, {9, 60}, {-3, 5}};
    for (const auto& [index, expected] : cases) {
        EXPECT_EQ(policy.delay(index), expected) << index;
    }
}

TEST(RetryPolicyTest, CapAndFloor) {
    RetryPolicy capped({120}, 60.0, 0.0);
    for (const int index : {0, 1, 5}) {
        EXPECT_EQ(capped.delay(index), 60.0);
    }
    // One second is the floor, so 0.2 is raised to 1.0.
    RetryPolicy tiny({0.2}, 60.0, 0.0);
    EXPECT_EQ(tiny.delay(0), 1.0);
}

TEST(RetryPolicyTest, JitterStaysWithinItsSpreadAndVaries) {
    RetryPolicy policy({5, 10, 20, 30, 60}, 60.0, 0.1, RetryPolicy::seeded(42));
    double low = 1e9;
    double high = 0;
    for (int i = 0; i < 500; ++i) {
        const double d = policy.delay(4);
        // Index 4 gives 60, and a jitter of 0.1 spreads it to 60 * 0.9 = 54 up to 60 * 1.1 = 66.
        // The jitter comes after the cap, so a delay may exceed max_delay.
        EXPECT_GE(d, 54.0);
        EXPECT_LE(d, 66.0);
        low = std::min(low, d);
        high = std::max(high, d);
    }
    // Spread over most of the range, above the cap as well as below it.
    EXPECT_LT(low, 56.0);
    EXPECT_GT(high, 64.0);
}

TEST(RetryPolicyTest, SameSeedGivesSameDelays) {
    RetryPolicy a({5, 10}, 60.0, 0.5, RetryPolicy::seeded(7));
    RetryPolicy b({5, 10}, 60.0, 0.5, RetryPolicy::seeded(7));
    for (int i = 0; i < 20; ++i) {
        // Each call advances the generator, so both policies must be asked in the same order.
        // Index 2 lies past the two delays and uses 10.
        EXPECT_EQ(a.delay(i % 3), b.delay(i % 3));
    }
}

TEST(RetryPolicyTest, CopiesDrawIndependently) {
    RetryPolicy original({10}, 60.0, 0.5, RetryPolicy::seeded(3));
    RetryPolicy copy = original;
    const double first = original.delay(0);
    // The copy starts from the same state, so drawing from the original did not advance it.
    EXPECT_EQ(copy.delay(0), first);
}

TEST(RetryPolicyTest, DefaultPolicy) {
    RetryPolicy policy;
    EXPECT_EQ(policy.delays(), (std::vector<double>{5, 10, 20, 30, 60}));
    EXPECT_EQ(policy.max_delay(), 60.0);
    EXPECT_EQ(policy.jitter(), 0.1);
    const double d = policy.delay(0);
    EXPECT_GE(d, 4.5);
    EXPECT_LE(d, 5.5);
    // The left policy has already drawn a number and the right one has its own seed, so equality
    // covers the settings and not the generator's state.
    EXPECT_EQ(policy, RetryPolicy({5, 10, 20, 30, 60}, 60.0, 0.1, RetryPolicy::seeded(1)));
}

struct InvalidCase {
    std::vector<double> delays;
    double max_delay;
    double jitter;
    std::string message;
};

class RetryPolicyInvalid : public ::testing::TestWithParam<InvalidCase> {};

// NaN is among the inputs, and each comparison with NaN is false. A check such as "delay <= 0"
// would let it pass, so the rules have to demand a value in range instead of refusing one outside
// it.
TEST_P(RetryPolicyInvalid, FailsWithTheRule) {
    const auto& c = GetParam();
    try {
        RetryPolicy policy(c.delays, c.max_delay, c.jitter);
        // FAIL returns from the test body, so the handler below sees just what the constructor
        // threw.
        FAIL() << "accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), c.message);
    }
}

const std::string DELAYS = "retry delays must be a non-empty list of positive numbers";
const std::string MAX_DELAY = "max_delay must be positive";
const std::string JITTER = "jitter must be in [0, 1)";

INSTANTIATE_TEST_SUITE_P(
    Cases, RetryPolicyInvalid,
    ::testing::Values(InvalidCase{{}, 60, 0.1, DELAYS}, InvalidCase{{5, 0}, 60, 0.1, DELAYS},
                      InvalidCase{{-1}, 60, 0.1, DELAYS}, InvalidCase{{NAN}, 60, 0.1, DELAYS},
                      InvalidCase{{5}, 0, 0.1, MAX_DELAY}, InvalidCase{{5}, -1, 0.1, MAX_DELAY},
                      InvalidCase{{5}, 60, 1.0, JITTER}, InvalidCase{{5}, 60, -0.1, JITTER},
                      InvalidCase{{5}, 60, NAN, JITTER},
                      // Checked in order: the delays' rule is reported first.
                      InvalidCase{{}, 0, 2.0, DELAYS}, InvalidCase{{5}, 0, 2.0, MAX_DELAY}));

TEST(RetryPolicyTest, JitterBoundsThatAreAccepted) {
    EXPECT_NO_THROW(RetryPolicy({5}, 60, 0.0));
    // The range is half open: 0.99 passes here, while 1.0 is rejected in the table above.
    EXPECT_NO_THROW(RetryPolicy({5}, 60, 0.99));
}

} // namespace
} // namespace halvex
