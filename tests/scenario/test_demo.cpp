// The demonstration behind `make run`, ended by DEMO_SECONDS: it shows a whole fallback
// recovery and leaves no process behind, also when a script started it in the background.
#include "demo_run.hpp"

#include <filesystem>
#include <gmock/gmock.h>

namespace halvex::test {
namespace {

using ::testing::HasSubstr;

TEST(Demo, ShowsARecoveryAndEndsCleanly) {
    const DemoRun run = run_demo("DEMO_MODE=cli DEMO_SECONDS=25 DEMO_DROP_AFTER=4 DEMO_OUTAGE=3");
    EXPECT_EQ(run.exit_code, 0) << run.output;

    EXPECT_THAT(run.output, HasSubstr("STATE MONITORING -> NATIVE_RECONNECT_WAIT"));
    EXPECT_THAT(run.output, HasSubstr("STATE CHECKING -> VERIFYING: launching Remote Desktop"));
    EXPECT_THAT(run.output,
                HasSubstr("NOTIFY Remote Desktop session restored (fallback reconnect)."));
    EXPECT_THAT(run.output, HasSubstr("\nstopped\n"));
    EXPECT_THAT(run.output, HasSubstr("no demo process is left"));

    ASSERT_FALSE(run.scratch.empty()) << run.output;
    EXPECT_FALSE(std::filesystem::exists(run.scratch));
    EXPECT_THAT(processes_with("LOCALAPPDATA=" + run.scratch + "/data"), ::testing::IsEmpty());
}

// `make run &` from a script: the shell starts the demo with SIGINT ignored, and DEMO_SECONDS
// still ends it, with nothing left running.
TEST(Demo, StartedInTheBackgroundOfAScriptEndsByItself) {
    const DemoRun run =
        run_demo("DEMO_MODE=cli DEMO_SECONDS=4 DEMO_DROP_AFTER=60", DemoStart::BACKGROUND, 60);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_LT(run.seconds, 30.0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("DEMO_SECONDS reached"));
    EXPECT_THAT(run.output, HasSubstr("\nstopped\n"));
    EXPECT_THAT(run.output, ::testing::Not(HasSubstr("forcing the end")));
    EXPECT_THAT(run.output, HasSubstr("no demo process is left"));

    ASSERT_FALSE(run.scratch.empty()) << run.output;
    EXPECT_FALSE(std::filesystem::exists(run.scratch));
    EXPECT_THAT(processes_with("LOCALAPPDATA=" + run.scratch + "/data"), ::testing::IsEmpty());
}

} // namespace
} // namespace halvex::test
