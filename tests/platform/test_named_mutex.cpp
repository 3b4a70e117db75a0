#include "platform/named_mutex.hpp"
#include "standin_root.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A mutex held by an instance with more rights than this process (on Windows one run as
// administrator; here one whose lock this process may not open) answers ACCESS_DENIED, as
// CreateMutexW does, never a mutex of its own.
TEST(NamedMutex, ALockThisProcessMayNotOpenIsDenied) {
    test::StandinRoot root;
    auto first = create_named_mutex("Halvex.SingleInstance");
    ASSERT_TRUE(first.ok());
    const auto folder = root.path() / "mutexes";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0) {
            // The test runs as root: the other side is an ordinary account.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(3);
            }
        } else {
            std::filesystem::permissions(folder, std::filesystem::perms::none);
        }
        const auto denied = create_named_mutex("Halvex.SingleInstance");
        ::_exit(!denied.ok() && denied.error() == win_error::ACCESS_DENIED ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace halvex::platform
