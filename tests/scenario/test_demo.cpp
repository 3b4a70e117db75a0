// The demonstration behind `make run`, ended by DEMO_SECONDS: it shows a whole fallback
// recovery and leaves no process behind.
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

} // namespace
} // namespace halvex::test
