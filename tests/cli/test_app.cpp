// Parsing, exit codes and the configuration overrides of the command line, in-process.
#include "cli/config_overrides.hpp"
#include "cli_test_support.hpp"
#include "config.hpp"

#include <filesystem>
#include <gmock/gmock.h>

namespace halvex::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Drives run_cli in-process inside the fixture's temporary data folder and checks exit codes,
// printed text and the files left behind. Commands that need only arguments go through run(),
// which passes a null stop flag; the monitor tests build their own CliContext around a flag that
// is already set, so the loop ends at once. The precedence of overrides over the file is checked
// on build_config directly, without parsing. config.json is the state that links the steps: a test
// writes it before the call or loads it afterwards.
class App : public test::CliFixture {};

TEST_F(App, VersionAndHelp) {
    auto r = run({"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string(HALVEX_VERSION) + "\n");

    r = run({"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_THAT(r.out, HasSubstr("Halvex - RDP health monitor & auto recovery"));
    EXPECT_THAT(r.out, HasSubstr("run the monitoring/recovery loop"));
    EXPECT_THAT(r.out, HasSubstr("dump recent correlated RDP client events"));
    EXPECT_THAT(r.out, HasSubstr("one-shot environment check"));

    r = run({"monitor", "--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_THAT(r.out, HasSubstr("really launch/close mstsc.exe (default is dry-run)"));
    EXPECT_THAT(r.out, HasSubstr("seconds to wait for native reconnect before fallback"));
    EXPECT_THAT(r.out, HasSubstr("save host/port/rdp-file to the config file"));
    // Help and version set up no logging, so nothing is written into the data folder.
    EXPECT_FALSE(std::filesystem::exists(data_dir()));
}

TEST_F(App, UsageErrorsEndWithCode2AndTheUsageLine) {
    // Each inner list is one command line without the program name, so the empty one stands for no
    // command at all.
    const std::vector<std::vector<std::string>> cases{
        {},
        {"nonsense"},
        {"monitor", "--bogus"},
        {"monitor", "--port", "abc"},
        {"monitor", "--grace", "soon"},
        {"events", "--last", "x"},
        {"monitor", "-v"}, // global options stand before the command word
        {"cert", "--trust", "--untrust"},
    };
    for (const auto& args : cases) {
        const auto r = run(args);
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("Usage: halvex"));
        // The leading newline requires the error to start a line of its own below the usage text.
        EXPECT_THAT(r.err, HasSubstr("\nhalvex: error: "));
    }
}

TEST_F(App, InvalidConfigurationEndsWithCode1AndTheMessage) {
    auto r = run({"check"});
    // The data folder is fresh and no --host is given, so no source supplies a host. This is found
    // after parsing, hence 1 and not 2.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "profile.host is required\n");

    // 70000 is a valid number, so the parser accepts it and the range check refuses it; "abc"
    // above fails earlier, with 2.
    r = run({"monitor", "--host", "srv", "--port", "70000"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "profile.port must be 1..65535\n");
    EXPECT_EQ(r.out, "");

    r = run({"monitor", "--host", "srv", "--grace", "-1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "native_max_wait_s must be >= native_grace_s >= 0\n");

    std::filesystem::create_directories(data_dir());
    // The host is given in the next call, so the broken file alone must cause the failure.
    std::ofstream(data_dir() / "config.json") << "{not json";
    r = run({"check", "--host", "srv"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err, "");
}

TEST_F(App, OverridesReplaceOnlyWhatIsGiven) {
    // The file leaves out the grace time and auto_reconnect, so 60.0 and true in the table are the
    // defaults.
    write_config("configured", 3390, "\"native_max_wait_s\": 300.0");
    const auto with = [](auto change) {
        ConfigOverrides o;
        change(o);
        return o;
    };
    struct Case {
        ConfigOverrides overrides;
        std::string host;
        int port;
        double grace;
        double max_wait;
        bool auto_reconnect;
    };
    // Each row changes at most one override. A grace of 0.0 must count as given, not as absent. A
    // grace of 500.0 exceeds the file's maximum wait of 300.0, so the maximum rises to 500.0 and
    // stays >= the grace.
    const std::vector<Case> cases{
        {ConfigOverrides{}, "configured", 3390, 60.0, 300.0, true},
        {with([](auto& o) { o.host = "other"; }), "other", 3390, 60.0, 300.0, true},
        {with([](auto& o) { o.port = 3391; }), "configured", 3391, 60.0, 300.0, true},
        {with([](auto& o) { o.grace = 0.0; }), "configured", 3390, 0.0, 300.0, true},
        {with([](auto& o) { o.grace = 500.0; }), "configured", 3390, 500.0, 500.0, true},
        {with([](auto& o) { o.no_auto = true; }), "configured", 3390, 60.0, 300.0, false},
    };
    for (const auto& c : cases) {
        const AppConfig config = build_config(c.overrides);
        EXPECT_EQ(config.profile.host, c.host);
        EXPECT_EQ(config.profile.port, c.port);
        EXPECT_EQ(config.settings.native_grace_s, c.grace);
        EXPECT_EQ(config.settings.native_max_wait_s, c.max_wait);
        EXPECT_EQ(config.profile.auto_reconnect, c.auto_reconnect);
    }
    // The .txt name is refused, while the .rdp name below is accepted although the test creates
    // neither file.
    EXPECT_THROW(build_config(with([](auto& o) { o.rdp_file = "x.txt"; })), std::invalid_argument);
    // A relative file is the working folder's, whoever later reads the configuration.
    EXPECT_EQ(build_config(with([](auto& o) { o.rdp_file = "work/x.rdp"; })).profile.rdp_file,
              (std::filesystem::current_path() / "work" / "x.rdp").string());
}

TEST_F(App, MonitorSaveWritesTheOverridesBeforeAnythingElse) {
    auto stop = std::make_shared<StopFlag>();
    stop->set(); // the loop ends before its first tick
    std::ostringstream out;
    std::ostringstream err;
    CliContext ctx{out, err, stop};
    const int code = run_cli({"monitor", "--save", "--host", "saved-host", "--port", "3392",
                              "--grace", "0", "--no-auto"},
                             ctx);
    EXPECT_EQ(code, 0) << err.str();
    const auto path = data_dir() / "config.json";
    std::istringstream lines(out.str());
    std::string first;
    // Only the first line is taken, because the save must be reported before the monitor's banner.
    std::getline(lines, first);
    EXPECT_EQ(first, "config saved to " + path.string());
    EXPECT_THAT(out.str(), HasSubstr(std::string("Halvex ") + HALVEX_VERSION +
                                     " - monitoring saved-host:3392 - DRY-RUN (no mstsc "
                                     "actions)\n"));
    EXPECT_THAT(out.str(), HasSubstr("saved credential TERMSRV/saved-host: no (mstsc will "
                                     "prompt)\n"));
    EXPECT_THAT(out.str(), HasSubstr("logs: " + (data_dir() / "logs").string() +
                                     "   history: " + (data_dir() / "history.db").string()));
    EXPECT_THAT(out.str(), HasSubstr("replayed 0 historical events silently (not treated as new "
                                     "failures)\n"));
    EXPECT_THAT(out.str(), ::testing::EndsWith("stopped\n"));

    // Loading from disk proves that the overrides reached the file and not just the running
    // monitor.
    const AppConfig saved = AppConfig::load(path);
    EXPECT_EQ(saved.profile.host, "saved-host");
    EXPECT_EQ(saved.profile.port, 3392);
    EXPECT_EQ(saved.settings.native_grace_s, 0.0);
    // The command line did not name this value; 300.0 already satisfies the >= rule with a grace
    // of 0, so it stays.
    EXPECT_EQ(saved.settings.native_max_wait_s, 300.0);
    EXPECT_FALSE(saved.profile.auto_reconnect);
}

// The user's folders carry Vietnamese names: the .rdp path is saved letter for letter.
TEST_F(App, MonitorSaveKeepsANonAsciiRdpFilePathIntact) {
    const std::string rdp = (data_dir() / "Nguyễn Văn Đạt" / "máy chủ ưu tiên.rdp").string();
    auto stop = std::make_shared<StopFlag>();
    stop->set();
    std::ostringstream out;
    std::ostringstream err;
    CliContext ctx{out, err, stop};
    // Fatal on failure, since the load below needs the file this command writes.
    ASSERT_EQ(run_cli({"monitor", "--save", "--host", "h", "--rdp-file", rdp}, ctx), 0)
        << err.str();
    // (Written with JSON's \u escapes, which read back letter for letter.)
    EXPECT_EQ(AppConfig::load(data_dir() / "config.json").profile.rdp_file, rdp);
}

TEST_F(App, MonitorWithoutSaveLeavesTheConfigurationAlone) {
    auto stop = std::make_shared<StopFlag>();
    stop->set();
    std::ostringstream out;
    std::ostringstream err;
    CliContext ctx{out, err, stop};
    EXPECT_EQ(run_cli({"monitor", "--host", "h"}, ctx), 0);
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "config.json"));
    // The history and the log show that the monitor really ran, so config.json is not missing
    // merely because of an early exit.
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "history.db"));
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "logs" / "halvex.log"));
}

} // namespace
} // namespace halvex::cli
