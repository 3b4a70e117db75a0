/*
 * Pins the exact text render gives for booleans, optionals, lists and sets, and checks that
 * pad_right fills short text with spaces and returns longer text whole.
 */
#include "cli/render.hpp"

#include <gtest/gtest.h>

namespace halvex::cli {
namespace {

TEST(Render, AnswersListsAndSets) {
    EXPECT_EQ(render(true), "True");
    EXPECT_EQ(render(std::optional<bool>(false)), "False");
    EXPECT_EQ(render(std::optional<bool>()), "None");
    EXPECT_EQ(render(std::vector<std::string>{"10.0.0.5"}), "['10.0.0.5']");
    EXPECT_EQ(render(std::vector<std::string>{"::1", "10.0.0.5"}), "['::1', '10.0.0.5']");
    // A quote inside the text gains a backslash, while the outer quotes stay single.
    EXPECT_EQ(render(std::vector<std::string>{"it's"}), "['it\\'s']");
    EXPECT_EQ(render(std::vector<std::int64_t>{4120, 5236}), "[4120, 5236]");
    EXPECT_EQ(render(std::vector<std::int64_t>{}), "[]");
    // std::set iterates in ascending order, so 4120 prints first although 5236 was given first.
    EXPECT_EQ(render(std::set<std::int64_t>{5236, 4120}), "{4120, 5236}");
    // An empty set has its own text, while an empty list prints as bare brackets.
    EXPECT_EQ(render(std::set<std::int64_t>{}), "set()");
    EXPECT_EQ(render(std::optional<std::set<std::int64_t>>()), "None");
    EXPECT_EQ(render(std::optional<std::set<std::int64_t>>(std::set<std::int64_t>{7})), "{7}");
}

TEST(Render, PaddingNeverCuts) {
    EXPECT_EQ(pad_right("srv", 6), "srv   ");
    EXPECT_EQ(pad_right("a-long-host-name", 6), "a-long-host-name");
    // Counted in characters: "máy-chủ" is 7 characters in 10 bytes.
    EXPECT_EQ(pad_right("m\xC3\xA1y-ch\xE1\xBB\xA7", 9), "m\xC3\xA1y-ch\xE1\xBB\xA7  ");
}

} // namespace
} // namespace halvex::cli
