// `make run` with a display: the desktop application is the demonstration, and when it ends
// (here by DEMO_SECONDS, the same path as Ctrl+C) nothing of it is left running.
#include "demo_run.hpp"

#include <filesystem>
#include <gmock/gmock.h>

namespace halvex::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(DesktopDemo, RunsTheDesktopApplicationAndLeavesNothingBehind) {
    // DISPLAY is the fixture's, set by the test's main.
    const DemoRun run = run_demo("DEMO_SECONDS=25 DEMO_DROP_AFTER=6 DEMO_OUTAGE=3");
    EXPECT_EQ(run.exit_code, 0) << run.output;

    EXPECT_THAT(run.output, HasSubstr("Halvex is watching on display"));
    EXPECT_THAT(run.output, HasSubstr("outage: the server drops every connection"));
    EXPECT_THAT(run.output, HasSubstr("no demo process is left"));
    EXPECT_THAT(run.output, ::testing::Not(HasSubstr("forcing the end")))
        << "every program ended when asked";

    ASSERT_FALSE(run.scratch.empty()) << run.output;
    EXPECT_FALSE(std::filesystem::exists(run.scratch));
    EXPECT_THAT(processes_with("LOCALAPPDATA=" + run.scratch + "/data"), IsEmpty());
}

// `make run &` from a script starts the demo with SIGINT ignored; DEMO_SECONDS still ends it.
TEST(DesktopDemo, StartedInTheBackgroundOfAScriptEndsByItself) {
    const DemoRun run = run_demo("DEMO_SECONDS=5 DEMO_DROP_AFTER=60", DemoStart::BACKGROUND, 60);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_LT(run.seconds, 30.0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("Halvex is watching on display"));
    EXPECT_THAT(run.output, HasSubstr("DEMO_SECONDS reached"));
    EXPECT_THAT(run.output, ::testing::Not(HasSubstr("forcing the end")));
    EXPECT_THAT(run.output, HasSubstr("no demo process is left"));

    ASSERT_FALSE(run.scratch.empty()) << run.output;
    EXPECT_FALSE(std::filesystem::exists(run.scratch));
    EXPECT_THAT(processes_with("LOCALAPPDATA=" + run.scratch + "/data"), IsEmpty());
}

} // namespace
} // namespace halvex::test
