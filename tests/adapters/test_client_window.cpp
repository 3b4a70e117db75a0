// Bringing a client's window to the front, on the stand-in's window table.
#include "adapter_test_support.hpp"
#include "adapters/client_window.hpp"
#include "platform/standin/hooks.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace halvex {
namespace {

namespace standin = platform::standin;

TEST(ClientWindowTest, FocusingNeedsAVisibleTitledWindowOfTheProcess) {
    test::StandinRootDir root;
    // Windows of running processes only: this test's own, and its parent's as another's.
    const auto pid = static_cast<std::uint32_t>(::getpid());
    EXPECT_FALSE(client_window::focus(pid)) << "no window at all";
    const auto hidden = standin::create_window(pid, "TscShellContainerClass", "srv", false);
    const auto untitled = standin::create_window(pid, "TscShellContainerClass", "");
    const auto other = standin::create_window(static_cast<std::uint32_t>(::getppid()),
                                              "TscShellContainerClass", "srv");
    // Three windows exist and each fails one condition: the first is hidden, the second has an
    // empty title, the third belongs to the parent process. Dropping any one check would let this
    // call return true.
    EXPECT_FALSE(client_window::focus(pid));
    const auto shown = standin::create_window(pid, "TscShellContainerClass", "srv - Remote");
    // The earlier windows are still there, so focus has to pass over them to reach the one that
    // qualifies.
    EXPECT_TRUE(client_window::focus(pid));
    for (const auto window : {hidden, untitled, other, shown}) {
        standin::destroy_window(window);
    }
}

TEST(ClientWindowTest, FocusingRestoresOnlyAMinimisedWindow) {
    test::StandinRootDir root;
    const auto pid = static_cast<std::uint32_t>(::getpid());
    struct Case {
        standin::WindowShowState before;
        standin::WindowShowState after;
    };
    using State = standin::WindowShowState;
    // A restore applied whatever the state would turn the maximised window into a normal one,
    // which the second case catches.
    for (const auto& [before, after] :
         {Case{State::MINIMIZED, State::NORMAL}, Case{State::MAXIMIZED, State::MAXIMIZED},
          Case{State::NORMAL, State::NORMAL}}) {
        const auto window = standin::create_window(pid, "TscShellContainerClass", "srv - Remote");
        standin::set_window_show_state(window, before);
        EXPECT_TRUE(client_window::focus(pid));
        EXPECT_EQ(standin::window_show_state(window), after) << static_cast<int>(before);
        // Each round uses the same process id, so a window left behind would be a second candidate
        // for the next focus call.
        standin::destroy_window(window);
    }
}

} // namespace
} // namespace halvex
