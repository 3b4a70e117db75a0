// The exact lines of `check` and `events` against the stand-in, in-process.
#include "adapters/network_probe.hpp"
#include "adapters/windows_events.hpp"
#include "cli/events_command.hpp"
#include "cli/render.hpp"
#include "cli_test_support.hpp"
#include "core/rdp_events.hpp"
#include "platform/credentials.hpp"
#include "platform/standin/hooks.hpp"
#include "simulators.hpp"

#include <cstdio>
#include <fstream>
#include <gmock/gmock.h>
#include <regex>

namespace halvex::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

namespace standin = platform::standin;

std::uint64_t seed(int event_id, double time, std::int64_t pid, std::optional<std::string> activity,
                   std::optional<std::string> value) {
    standin::EventToWrite e{std::string(CHANNEL), event_id, time, static_cast<std::uint32_t>(pid),
                            std::move(activity),  {}};
    // Without a value the event carries no data at all, which differs from a "Value" that is
    // empty.
    if (value) {
        e.data.emplace_back("Value", *value);
    }
    return standin::write_event(e);
}

// The events line as printed, built with printf's own padding (times are UTC in these tests).
std::string event_line(double time, std::int64_t rec, int id, std::int64_t pid, bool live,
                       const std::string& server, const std::string& reason = "") {
    // The cast drops the fraction of a second, as the printed time has none.
    const auto seconds = static_cast<std::time_t>(time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[256];
    // The minus sign pads on the right up to the width and never cuts: record 1 takes six columns,
    // while process 3999001 prints all seven digits.
    std::snprintf(text, sizeof text,
                  "%04d-%02d-%02d %02d:%02d:%02d rec=%-6lld id=%-5d pid=%-6lld(%s) server=%s",
                  parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                  parts.tm_min, parts.tm_sec, static_cast<long long>(rec), id,
                  static_cast<long long>(pid), live ? "live" : "exited", server.c_str());
    // Without a reason the field is left out entirely, not printed empty.
    return text + (reason.empty() ? "" : " reason=" + reason);
}

class Events : public test::CliFixture {};

TEST_F(Events, CorrelatesServersAndMarksLiveAndExitedProcesses) {
    const auto live = fake_client();
    const std::int64_t L = live->pid();
    const std::int64_t D = 3'999'001; // no such client runs
    // Whole seconds give each event its own printed second. The 5 added puts them after the start
    // of the fake client.
    const double t = std::floor(test::wall_now()) + 5;
    seed(1024, t, D, "aaaa-1", "srv-a");
    // Carries no value, so its server can come only from the 1024 with the same activity.
    seed(1027, t + 1, D, "aaaa-1", std::nullopt);
    seed(1026, t + 2, D, std::nullopt, "2308"); // no activity: the process's final server
    seed(1024, t + 3, D, "bbbb-2", "srv-b");
    seed(1024, t + 4, L, "cccc-3", "127.0.0.1:3390");
    seed(1025, t + 5, L, "cccc-3", std::nullopt);
    seed(1027, t + 6, L, "cccc-3", std::nullopt);
    seed(1026, t + 7, 3'999'002, std::nullopt, "1"); // nothing names its server

    const auto all = run({"events"});
    ASSERT_EQ(all.code, 0) << all.err;
    // The code is shown in decimal and hex: 0x904 is 9 * 256 + 4 = 2308.
    const std::string lost = "2308 (0x904): Socket closed / connection lost [observed]";
    // Record 3 shows srv-b although the record naming srv-b comes after it, while record 2 keeps
    // srv-a through its activity. The correlation therefore needs the whole list and cannot be
    // done line by line.
    EXPECT_EQ(all.out, event_line(t, 1, 1024, D, false, "srv-a") + "\n" +
                           event_line(t + 1, 2, 1027, D, false, "srv-a") + "\n" +
                           event_line(t + 2, 3, 1026, D, false, "srv-b", lost) + "\n" +
                           event_line(t + 3, 4, 1024, D, false, "srv-b") + "\n" +
                           event_line(t + 4, 5, 1024, L, true, "127.0.0.1:3390") + "\n" +
                           event_line(t + 5, 6, 1025, L, true, "127.0.0.1:3390") + "\n" +
                           event_line(t + 6, 7, 1027, L, true, "127.0.0.1:3390") + "\n" +
                           event_line(t + 7, 8, 1026, 3'999'002, false, "?",
                                      "1 (0x1): Local disconnection (window closed by user) "
                                      "[observed]") +
                           "\n");

    const auto last = run({"events", "--last", "3"});
    EXPECT_EQ(last.code, 0);
    std::istringstream lines(last.out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) {
        got.push_back(line);
    }
    ASSERT_EQ(got.size(), 3u);
    // Three of eight records leave 6, 7 and 8. The space after the number keeps rec=6 from
    // matching a longer one such as rec=60.
    EXPECT_THAT(got[0], HasSubstr("rec=6 "));
    EXPECT_THAT(got[2], HasSubstr("rec=8 "));
    // 0 cuts nothing from the end.
    EXPECT_EQ(run({"events", "--last", "0"}).out, all.out);
}

TEST(EventServers, AnEmptyNameNamesNoServer) {
    // Neither a time nor a record number is set, so the results below rest on ids, processes,
    // activities and list order.
    const auto event = [](int id, std::int64_t pid, std::optional<std::string> activity,
                          EventData data) {
        RdpEvent e;
        e.event_id = id;
        e.pid = pid;
        e.activity_id = std::move(activity);
        e.data = std::move(data);
        return e;
    };
    const std::vector<RdpEvent> events{
        event(1024, 10, "a", {{"Value", "srv-a"}}),
        event(1102, 10, "a", {{"Value", ""}}), // keeps the activity's server
        event(1024, 20, std::nullopt, {{"Value", "srv-b"}}),
        event(1024, 20, std::nullopt, {{"Value", ""}}), // keeps the process's server
        event(1024, 30, std::nullopt, {{"Value", ""}}), // nothing known: "?"
        event(1102, 10, "a", {{"Value", "10.0.0.5"}}),  // the address reached: still srv-a
        event(1026, 10, "a", {{"Value", "2308"}}),
    };
    // One pass takes in all seven events before the first question is asked.
    const auto servers = EventServers::correlate(events);
    EXPECT_EQ(servers.server_of(events[1]), "srv-a");
    EXPECT_EQ(servers.server_of(events[3]), "srv-b");
    EXPECT_EQ(servers.server_of(events[4]), "?");
    // Its own value, 2308, is a disconnect reason and must not be taken for a server name.
    EXPECT_EQ(servers.server_of(events[6]), "srv-a");
}

TEST_F(Events, HostShowsTheBoundAndTheUnboundClients) {
    const auto bound = fake_client();
    // Both clients run the same program under the same image name; only the events seeded below
    // tell them apart.
    const auto unbound = fake_client();
    const double t = test::wall_now() + 1;
    seed(1024, t, bound->pid(), "dddd-4", "127.0.0.1:3390");
    seed(1027, t + 1, bound->pid(), "dddd-4", std::nullopt);

    const auto r = run({"events", "--host", "127.0.0.1"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream in(r.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // Two event lines, a blank line, the bound clients and the unbound ones.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "live clients bound to 127.0.0.1: pid=" + std::to_string(bound->pid()) +
                            " CONNECTED");
    // Other clients of the machine may be listed too.
    EXPECT_THAT(lines[4], MatchesRegex("live mstsc not bound to it: \\[[0-9, ]*\\]"));
    // The number must stand between "[" or a space and "]" or a comma, so process 123 is not found
    // inside 41234. The "]" comes first in its bracket expression so that it is read literally.
    EXPECT_THAT(lines[4], MatchesRegex(".*[[ ]" + std::to_string(unbound->pid()) + "[],].*"));
}

// Logged on by name, its multi-transport event naming the address reached: still the host's.
TEST_F(Events, AClientLoggedOnByNameStaysBoundThroughItsAddress) {
    const auto bound = fake_client();
    const double t = test::wall_now() + 1;
    // The spelling differs from the --host argument on purpose: names are matched without regard
    // to case.
    seed(1024, t, bound->pid(), "eeee-6", "LocalHost");
    // If this address replaced the name, the client would no longer count as bound to localhost.
    seed(1102, t + 1, bound->pid(), "eeee-6", "127.0.0.1");
    seed(1027, t + 2, bound->pid(), "eeee-6", std::nullopt);

    const auto r = run({"events", "--host", "localhost"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\nlive clients bound to localhost: pid=" +
                                 std::to_string(bound->pid()) + " CONNECTED\n"));
    // The event line keeps the name as it was logged, not as it was typed.
    EXPECT_THAT(r.out, HasSubstr(" server=LocalHost"));
}

TEST_F(Events, HostWithoutAServerNameIsAnError) {
    // Spaces pass the parser as an argument, so the error is a 1 from the command and not a 2 for
    // usage.
    const auto r = run({"events", "--host", "  "});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "at least one server name is required\n");
}

class Check : public test::CliFixture {
protected:
    void SetUp() override {
        // Must come first: it creates the System32 folder that the link goes into.
        CliFixture::SetUp();
        std::filesystem::create_symlink(test::bin_dir() / "mstsc.exe",
                                        root() / "System32" / "mstsc.exe");
        ::setenv("HALVEX_SIM_POLL_S", "0.05", 1);
    }
};

TEST_F(Check, ReportsTheServerTheClientAndTheChannel) {
    test::ServerSim server;
    // These two records belong to a process that is not running. They raise the newest record
    // number but must add no client to the report.
    seed(1024, test::wall_now(), 3'999'003, "eeee-5", "old-server");
    seed(1026, test::wall_now(), 3'999'003, "eeee-5", "2308");
    test::ChildProcess client({(root() / "System32" / "mstsc.exe").string(),
                               "/v:127.0.0.1:" + std::to_string(server.port())});
    // Logged on: 1024, 1028, 1102, 1103, 1025 and 1027 follow the two seeded records.
    ASSERT_TRUE(test::eventually([] { return WindowsRdpEventSource().newest_record_id() == 8; }));

    // Run only after the wait above, when the client has logged on and its connection exists.
    auto r = run({"check", "--host", "127.0.0.1", "--port", std::to_string(server.port())});
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream in(r.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 7u) << r.out;
    // The state of the test machine's network is unknown, so the expected text is computed with
    // the same probe and renderer.
    EXPECT_EQ(lines[0], "local network up      : " + render(NetworkProbe().local_network_up()));
    EXPECT_EQ(lines[1], "resolved 127.0.0.1     : ['127.0.0.1']");
    EXPECT_EQ(lines[2], "TCP " + std::to_string(server.port()) + " reachable     : True");
    // Every client of the machine is listed, in ascending order.
    EXPECT_THAT(lines[3], MatchesRegex("mstsc processes       : \\[[0-9, ]+\\]"));
    EXPECT_THAT(lines[3], HasSubstr(std::to_string(client.pid())));
    // An exact match is possible here, unlike the line above, because only this client connects to
    // the test's own server.
    EXPECT_EQ(lines[4], "mstsc with TCP to srv : {" + std::to_string(client.pid()) + "}");
    EXPECT_EQ(lines[5], "RDP client log newest : record 8");
    EXPECT_EQ(lines[6], "saved credential      : False");

    // The target names the host alone, without the port, although the server's port is passed to
    // the command.
    standin::add_credential("TERMSRV/127.0.0.1", platform::CREDENTIAL_TYPE_DOMAIN_PASSWORD);
    r = run({"check", "--host", "127.0.0.1", "--port", std::to_string(server.port())});
    EXPECT_THAT(r.out, ::testing::EndsWith("saved credential      : True\n"));
}

TEST_F(Check, UnreachableAndUnresolvableHosts) {
    // The .invalid domain is reserved and does not resolve. An unreachable host is a finding, so
    // the command still ends with 0.
    write_config("host.invalid", 3389);
    auto r = run({"check"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\nresolved host.invalid  : failed\n"));
    EXPECT_THAT(r.out, HasSubstr("\nTCP 3389 reachable     : False\n"));
    EXPECT_THAT(r.out, HasSubstr("\nRDP client log newest : record 0\n"));

    // A closed loopback port: resolved, not reachable, and no client talks to it.
    r = run({"check", "--host", "127.0.0.1", "--port", "1"});
    // The name is padded to 14 columns: 9 characters and 5 spaces here, 12 and 2 for host.invalid
    // above.
    EXPECT_THAT(r.out, HasSubstr("\nresolved 127.0.0.1     : ['127.0.0.1']\n"));
    EXPECT_THAT(r.out, HasSubstr("\nTCP 1 reachable     : False\n"));
    EXPECT_THAT(r.out, HasSubstr("\nmstsc with TCP to srv : set()\n"));
}

// A platform call that fails ends the report with the step it was, after the lines printed.
TEST_F(Check, AFailingStepIsNamed) {
    // A stand-in whose event channel cannot be opened: its folder would have to live in a file.
    const auto blocker = root() / "file";
    // A folder cannot be created below a regular file, so the path set next can never come into
    // being.
    std::ofstream(blocker) << "x";
    ::setenv("SystemRoot", (blocker / "Windows").c_str(), 1);
    const auto r = run({"check", "--host", "127.0.0.1", "--port", "1"});
    EXPECT_EQ(r.code, 1);
    // Only the start is compared, since the rest is the error text of the failed call.
    EXPECT_THAT(r.err, ::testing::StartsWith("check failed while reading the RDP client event "
                                             "log: "));
    EXPECT_THAT(r.out, HasSubstr("\nmstsc with TCP to srv : set()\n"));
    // The failed step must leave no trace in the report, not even its label.
    EXPECT_THAT(r.out, Not(HasSubstr("RDP client log newest")));
}

} // namespace
} // namespace halvex::cli
