/*
 * Checks that a named mutex reports an earlier holder as long as one is open, and that a name
 * shaped like a path creates nothing outside the root.
 */
#include "platform/named_mutex.hpp"
#include "standin_root.hpp"

#include <gtest/gtest.h>

namespace halvex::platform {
namespace {

TEST(NamedMutex, SecondHolderSeesItExistsUntilTheFirstCloses) {
    test::StandinRoot root;
    {
        auto first = create_named_mutex("Halvex.SingleInstance");
        ASSERT_TRUE(first.ok());
        EXPECT_FALSE(first.value().already_exists());
        auto second = create_named_mutex("Halvex.SingleInstance");
        ASSERT_TRUE(second.ok());
        EXPECT_TRUE(second.value().already_exists());
        auto other = create_named_mutex("Halvex.Other");
        EXPECT_FALSE(other.value().already_exists());
    }
    // Both holders were destroyed at the end of the block. The name is free again without any
    // explicit release.
    EXPECT_FALSE(create_named_mutex("Halvex.SingleInstance").value().already_exists());
}

TEST(NamedMutex, NamesNeverLeaveTheMutexFolder) {
    test::StandinRoot root;
    auto mutex = create_named_mutex("../../escape/..");
    ASSERT_TRUE(mutex.ok());
    // Taken as a path, the name would have climbed out to this place.
    EXPECT_FALSE(std::filesystem::exists(root.path().parent_path() / "escape"));
    EXPECT_EQ(create_named_mutex("").error(), win_error::INVALID_PARAMETER);
}

} // namespace
} // namespace halvex::platform
