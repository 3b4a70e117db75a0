// The client and server simulators end to end, observed through the platform layer only.
#include "eventually.hpp"
#include "platform/event_log.hpp"
#include "platform/process.hpp"
#include "platform/tcp_table.hpp"
#include "platform/window.hpp"
#include "simulators.hpp"
#include "standin_root.hpp"

#include <chrono>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <thread>

namespace halvex::platform {
namespace {

using test::eventually;

const std::string CHANNEL = "Microsoft-Windows-TerminalServices-RDPClient/Operational";

// One record of the log reduced to what the checks compare. activity_id comes without its braces,
// and value is empty when the record has no such field.
struct Event {
    int event_id = 0;
    std::uint32_t pid = 0;
    std::string activity_id;
    std::string value;
};

// Returns the first capture group of the first match, so a pattern needs one group; no match gives
// an empty string.
std::string match(const std::string& xml, const std::regex& pattern) {
    std::smatch m;
    return std::regex_search(xml, m, pattern) ? m[1].str() : std::string();
}

// Reads the whole channel from its oldest record on each call and keeps the records of one
// process. A failed query gives an empty list, so callers that poll simply try again.
std::vector<Event> events_of(std::uint32_t pid) {
    // The patterns are static because polling calls this function over and over, and compiling
    // them is slow.
    static const std::regex id("<EventID>(\\d+)</EventID>");
    // Windows renders attributes in single quotes.
    static const std::regex process("ProcessID='(\\d+)'");
    static const std::regex activity("ActivityID='\\{([^}]*)\\}'");
    static const std::regex value("<Data Name='Value'>([^<]*)</Data>");
    std::vector<Event> events;
    auto query = evt_query(CHANNEL, "*", EvtDirection::FORWARD);
    if (!query.ok()) {
        return events;
    }
    while (true) {
        auto batch = evt_next(query.value(), 64);
        if (!batch.ok() || batch.value().empty()) {
            break;
        }
        for (const auto& record : batch.value()) {
            const auto xml = evt_render_xml(record).value();
            // Event id and process id must be present, since stoi and stoul throw on an empty
            // string; the other two may be missing.
            Event e{std::stoi(match(xml, id)),
                    static_cast<std::uint32_t>(std::stoul(match(xml, process))),
                    match(xml, activity), match(xml, value)};
            if (e.pid == pid) {
                events.push_back(e);
            }
        }
    }
    return events;
}

std::vector<int> ids(const std::vector<Event>& events) {
    std::vector<int> result;
    for (const auto& e : events) {
        result.push_back(e.event_id);
    }
    return result;
}

// The handles are a snapshot. A window can vanish between the listing and the query, which is why
// a failed owner lookup is skipped.
std::vector<WindowHandle> visible_windows_of(std::uint32_t pid) {
    std::vector<WindowHandle> result;
    const auto windows = enum_windows();
    if (!windows.ok()) {
        return result;
    }
    for (const auto window : windows.value()) {
        const auto owner = get_window_process_id(window);
        if (owner.ok() && owner.value() == pid && is_window_visible(window)) {
            result.push_back(window);
        }
    }
    return result;
}

bool has_dialog(std::uint32_t pid) {
    for (const auto window : visible_windows_of(pid)) {
        const auto name = get_class_name(window);
        if (name.ok() && name.value() == DIALOG_CLASS) {
            return true;
        }
    }
    return false;
}

// Matches on the remote port, so the server's own end of the loopback connection is not mistaken
// for the client's. The address means that a client given "localhost" must have connected over
// IPv4.
bool established_to(std::uint32_t pid, int port) {
    const auto table = get_tcp_table();
    if (!table.ok()) {
        return false;
    }
    for (const auto& c : table.value()) {
        if (c.owning_pid == pid && c.state == TcpState::ESTABLISHED && c.remote_port == port &&
            c.remote_address == "127.0.0.1") {
            return true;
        }
    }
    return false;
}

// An empty value accepts any value; "2308" accepts only an event with that id and exactly that
// text.
bool has_event(std::uint32_t pid, int event_id, const std::string& value = "") {
    for (const auto& e : events_of(pid)) {
        if (e.event_id == event_id && (value.empty() || e.value == value)) {
            return true;
        }
    }
    return false;
}

// Closes every visible window of the client, as the launcher does, and waits for its end.
bool close_client(const ProcessHandle& client) {
    for (const auto window : visible_windows_of(client.pid())) {
        // The first close may already have taken the client's other windows with it.
        const auto posted = post_message(window, MESSAGE_CLOSE);
        EXPECT_TRUE(posted == win_error::SUCCESS || posted == win_error::INVALID_WINDOW_HANDLE)
            << posted;
    }
    const auto ended = wait_for_process(client, 10.0);
    // False both when the wait failed and when the client was still running after 10 seconds.
    return ended.ok() && ended.value();
}

class ClientScenario : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HALVEX_SIM_RECONNECT_ATTEMPTS", "2", 1);
        ::setenv("HALVEX_SIM_RECONNECT_INTERVAL_S", "0.3", 1);
        ::setenv("HALVEX_SIM_CONNECT_TIMEOUT_S", "2", 1);
        ::setenv("HALVEX_SIM_POLL_S", "0.05", 1);
        // root has already pointed SystemRoot at its own folder, so the simulator is linked in
        // where the path in launch() leads.
        const auto system32 = root.path() / "System32";
        std::filesystem::create_directories(system32);
        std::filesystem::create_symlink(test::bin_dir() / "mstsc.exe", system32 / "mstsc.exe");
    }

    // A client left running by a failed check is ended here, not left behind.
    void TearDown() override {
        // The handles know their process: a reused pid is never hit.
        for (const auto& client : launched_) {
            // Fails for a client that has already ended, and then there is nothing to wait for.
            if (terminate_process(client, 1) == win_error::SUCCESS) {
                (void)wait_for_process(client, 5.0);
            }
        }
    }

    ProcessHandle launch(const std::string& argument) {
        // The path as the launcher forms it on Windows.
        auto started = create_process(root.path().string() + "\\System32\\mstsc.exe", {argument});
        EXPECT_TRUE(started.ok()) << started.error();
        // The test gets the handle from the start; this second one stays in the fixture, so
        // TearDown can end the client even after the test's own handle is gone.
        if (auto watched = open_process(started.value().pid()); watched.ok()) {
            launched_.push_back(std::move(watched).value());
        }
        return std::move(started).value();
    }

    std::vector<ProcessHandle> launched_;

    test::StandinRoot root;
    test::ServerSim server;
};

TEST_F(ClientScenario, OutageReconnectAttemptsDialogAndClose) {
    const auto client = launch("/v:localhost:" + std::to_string(server.port()));
    const auto pid = client.pid();
    EXPECT_EQ(process_image_name(client).value(), "mstsc.exe");

    // 1027 is the last id of the opening sequence, so once it is there the full list can be
    // compared.
    ASSERT_TRUE(eventually([&] { return has_event(pid, 1027); }));
    EXPECT_EQ(ids(events_of(pid)), (std::vector<int>{1024, 1028, 1102, 1103, 1025, 1027}));
    // The server as given, then the address the connection reached.
    EXPECT_EQ(events_of(pid)[0].value, "localhost:" + std::to_string(server.port()));
    EXPECT_EQ(events_of(pid)[2].value, "127.0.0.1");
    EXPECT_TRUE(eventually([&] { return established_to(pid, server.port()); }));
    EXPECT_FALSE(has_dialog(pid));

    // The server stops listening before the session is dropped; the other way round, a quick
    // reconnect could still get through.
    EXPECT_EQ(server.command("stop"), "ok stop");
    EXPECT_EQ(server.command("drop"), "ok drop 1");
    ASSERT_TRUE(eventually([&] { return has_event(pid, 1026, "2308"); }));
    // The dialog appears after the attempts are used up, so the event list read below is complete.
    ASSERT_TRUE(eventually([&] { return has_dialog(pid); }));
    EXPECT_FALSE(established_to(pid, server.port()));

    const auto events = events_of(pid);
    // After the six opening events come 1105 and 1026 for the loss, then 1024, 226, 1026 once for
    // each of the two attempts allowed in SetUp. That puts the first 1026 at index 7 and the first
    // attempt's at index 10.
    EXPECT_EQ(ids(events), (std::vector<int>{1024, 1028, 1102, 1103, 1025, 1027, 1105, 1026, 1024,
                                             226, 1026, 1024, 226, 1026}));
    EXPECT_EQ(events[7].value, "2308");
    EXPECT_EQ(events[10].value, "516");
    std::set<std::string> activities;
    for (const auto& e : events) {
        activities.insert(e.activity_id);
    }
    // One activity id runs through the reconnects too. Its 36 characters are a GUID without
    // braces: 32 digits and 4 hyphens.
    EXPECT_EQ(activities.size(), 1u);
    EXPECT_EQ(activities.begin()->size(), 36u);

    EXPECT_TRUE(close_client(client));
    EXPECT_TRUE(visible_windows_of(pid).empty());
    EXPECT_FALSE(open_process(pid).ok());
}

TEST_F(ClientScenario, SessionComesBackWhenTheServerReturnsDuringAttempts) {
    ::setenv("HALVEX_SIM_RECONNECT_ATTEMPTS", "30", 1);
    const auto client = launch("/v:127.0.0.1:" + std::to_string(server.port()));
    const auto pid = client.pid();
    ASSERT_TRUE(eventually([&] { return has_event(pid, 1027); }));
    server.command("stop");
    server.command("drop");
    // Waits for a failed attempt before the server returns, so the session is known to come back
    // through a retry. With only the two attempts of SetUp the client could give up first.
    ASSERT_TRUE(eventually([&] { return has_event(pid, 226); }));
    EXPECT_EQ(server.command("start"), "ok start");
    ASSERT_TRUE(eventually([&] {
        const auto e = ids(events_of(pid));
        // The first 1027 belongs to the original connection, the second shows that the session is
        // back.
        return std::count(e.begin(), e.end(), 1027) == 2;
    }));
    EXPECT_TRUE(eventually([&] { return established_to(pid, server.port()); }));
    EXPECT_FALSE(has_dialog(pid));
    EXPECT_TRUE(close_client(client));
}

TEST_F(ClientScenario, RefusedLogonWritesReason2055AndShowsTheDialog) {
    EXPECT_EQ(server.command("refuse"), "ok refuse");
    const auto client = launch("/v:127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(eventually([&] { return has_dialog(client.pid()); }));
    // The list has no 1027 and no second 1024: a refused logon is not tried again. It is compared
    // as soon as the dialog shows, so the client must write its events before that.
    EXPECT_EQ(ids(events_of(client.pid())),
              (std::vector<int>{1024, 1028, 1102, 1103, 1025, 1105, 1026}));
    EXPECT_TRUE(has_event(client.pid(), 1026, "2055"));
    EXPECT_TRUE(close_client(client));
}

TEST_F(ClientScenario, UserCloseFromAnRdpFileWritesReason1) {
    // The blank in the name checks that the path reaches the client as one argument.
    const auto rdp = root.path() / "work server.rdp";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the client starts.
    std::ofstream(rdp) << "screen mode id:i:2\r\nfull address:s:127.0.0.1:" << server.port()
                       << "\r\nprompt for credentials:i:0\r\n";
    const auto client = launch(rdp.string());
    ASSERT_TRUE(eventually([&] { return has_event(client.pid(), 1027); }));
    EXPECT_TRUE(close_client(client));
    // The records outlive the process, so they can still be found by its pid.
    const auto events = events_of(client.pid());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event_id, 1026);
    EXPECT_EQ(events.back().value, "1");
    EXPECT_EQ(server.command("status").find("sessions=0") != std::string::npos, true);
}

TEST_F(ClientScenario, UnreachableServerFailsAtOnceWithTheDialog) {
    server.command("stop");
    const auto client = launch("/v:127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(eventually([&] { return has_dialog(client.pid()); }));
    // Only one round although two attempts are allowed: reconnecting applies to a session that was
    // once established, not to a first connection.
    EXPECT_EQ(ids(events_of(client.pid())), (std::vector<int>{1024, 226, 1026}));
    EXPECT_TRUE(close_client(client));
}

} // namespace
} // namespace halvex::platform
