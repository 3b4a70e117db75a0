#include "child_process.hpp"
#include "platform/standin/hooks.hpp"
#include "platform/window.hpp"
#include "standin_root.hpp"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>

namespace halvex::platform {
namespace {

class Windows : public ::testing::Test {
protected:
    test::StandinRoot root;
};

// Takes the value without checking for an error, so it suits tests whose root is usable.
bool listed(WindowHandle window) {
    const auto windows = enum_windows().value();
    return std::find(windows.begin(), windows.end(), window) != windows.end();
}

TEST_F(Windows, RowsOfARunningProgramAreWindows) {
    const auto self = static_cast<std::uint32_t>(::getpid());
    const auto main = standin::create_window(self, "TscShellContainerClass", "srv01 - Remote");
    // The last argument creates the window invisible. Enumeration still lists it, so callers that
    // want visible windows must ask is_window_visible themselves.
    const auto hidden = standin::create_window(self, DIALOG_CLASS, "", false);
    EXPECT_TRUE(listed(main));
    EXPECT_TRUE(listed(hidden));
    EXPECT_TRUE(is_window_visible(main));
    EXPECT_FALSE(is_window_visible(hidden));
    EXPECT_EQ(get_class_name(main).value(), "TscShellContainerClass");
    EXPECT_EQ(get_class_name(hidden).value(), "#32770");
    EXPECT_EQ(get_window_process_id(main).value(), self);
    EXPECT_EQ(get_window_text(main).value(), "srv01 - Remote");
    EXPECT_EQ(restore_window(main), win_error::SUCCESS);
    EXPECT_EQ(set_foreground_window(main), win_error::SUCCESS);

    standin::set_window_visible(hidden, true);
    EXPECT_TRUE(is_window_visible(hidden));
    standin::destroy_window(hidden);
    EXPECT_FALSE(listed(hidden));
    EXPECT_EQ(get_class_name(hidden).error(), win_error::INVALID_WINDOW_HANDLE);
}

TEST_F(Windows, PostedMessagesQueueUpForTheOwner) {
    const auto window = standin::create_window(static_cast<std::uint32_t>(::getpid()), "C", "");
    EXPECT_EQ(post_message(window, MESSAGE_CLOSE), win_error::SUCCESS);
    EXPECT_EQ(post_message(window, 0x0400), win_error::SUCCESS);
    // Reading the queue leaves it as it is, so the take that follows still gets both messages, in
    // the order posted. The take empties it.
    EXPECT_EQ(standin::posted_messages(window), (std::vector<std::uint32_t>{0x0010, 0x0400}));
    EXPECT_EQ(standin::take_posted_messages(window), (std::vector<std::uint32_t>{0x0010, 0x0400}));
    EXPECT_TRUE(standin::posted_messages(window).empty());
}

// If handle numbers were used again, the second window would receive a close meant for the first.
TEST_F(Windows, ANewWindowNeverInheritsAnOldWindowsMessages) {
    const auto self = static_cast<std::uint32_t>(::getpid());
    const auto first = standin::create_window(self, "C", "");
    standin::destroy_window(first);
    // A close posted to the first window just as it went away, left behind in the table.
    {
        // Written straight into the table because post_message refuses the handle of a destroyed
        // window, as the last check shows. Message 16 is 0x0010, the close message.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(standin::database_path().c_str(), &db), SQLITE_OK);
        const auto sql =
            "INSERT INTO window_messages(hwnd, msg) VALUES(" + std::to_string(first) + ", 16)";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const auto second = standin::create_window(self, "C", "");
    EXPECT_NE(second, first);
    EXPECT_TRUE(standin::posted_messages(second).empty());
    EXPECT_EQ(post_message(first, MESSAGE_CLOSE), win_error::INVALID_WINDOW_HANDLE);
}

// Nothing removes the row here: the end of the owner alone makes the window disappear from the
// list and its handle invalid.
TEST_F(Windows, WindowsOfAnEndedProgramDoNotExist) {
    test::ChildProcess child({"sleep", "30"});
    const auto window =
        standin::create_window(static_cast<std::uint32_t>(child.pid()), DIALOG_CLASS, "Error");
    EXPECT_TRUE(listed(window));
    child.kill_and_reap();
    EXPECT_FALSE(listed(window));
    EXPECT_FALSE(is_window_visible(window));
    EXPECT_EQ(get_window_process_id(window).error(), win_error::INVALID_WINDOW_HANDLE);
    EXPECT_EQ(post_message(window, MESSAGE_CLOSE), win_error::INVALID_WINDOW_HANDLE);
    EXPECT_EQ(restore_window(window), win_error::INVALID_WINDOW_HANDLE);
}

// A zombie still has its process id and still accepts signal 0, so finding the pid is not enough
// to call the owner alive. The loop allows 200 waits of 10 ms, about 2 s, for the child to exit.
TEST_F(Windows, AZombieOwnsNoWindow) {
    test::ChildProcess child({"true"});
    const auto window = standin::create_window(static_cast<std::uint32_t>(child.pid()), "C", "");
    // Not reaped yet: the child stays a zombie until the end of the test.
    for (int i = 0; i < 200 && listed(window); ++i) {
        ::usleep(10'000);
    }
    EXPECT_FALSE(listed(window));
}

TEST(StandinRoot, UnusableRootMakesEnumerationFail) {
    test::TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    ::setenv("SystemRoot", (dir.path() / "file" / "Windows").c_str(), 1);
    EXPECT_FALSE(enum_windows().ok());
    EXPECT_NE(post_message(1, MESSAGE_CLOSE), win_error::SUCCESS);
    // The hook has no error code to return and throws instead, while the platform calls above
    // report failure in their results.
    EXPECT_THROW(standin::create_window(1, "C", ""), std::runtime_error);
    ::unsetenv("SystemRoot");
}

} // namespace
} // namespace halvex::platform
