// The reason table and the log reader, on lines recorded from real xfreerdp 2.11.7 and 3.10.3
// clients against xrdp on loopback through each outage (tests/freerdp/record-lines.sh).
#include "adapters/freerdp/log_reader.hpp"
#include "adapters/freerdp/reasons.hpp"
#include "core/rdp_events.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace halvex::freerdp {
namespace {

constexpr int C = EVT_CONNECTING;
constexpr int T = EVT_TRANSPORT_CONNECTED;
constexpr int L = EVT_SESSION_CONNECTED;

ClientEvent ev(int id) {
    return {id, std::nullopt, std::nullopt};
}
ClientEvent lost(Cause cause) {
    return {EVT_DISCONNECTED, reason_code(cause), cause};
}

struct End {
    std::optional<int> status;
    std::optional<int> signal;
};

// The events of a recorded log read line by line, 10 ms apart, then the logon limit's tick
// 31 s later, then the end.
std::vector<ClientEvent> replay(const std::string& version, const std::string& name,
                                std::optional<End> end) {
    const char* root = std::getenv("HALVEX_FREERDP_RECORDED");
    std::ifstream stream(std::string(root ? root : "") + "/" + version + "/" + name + ".log");
    EXPECT_TRUE(stream.is_open()) << version << "/" << name;
    LogReader reader;
    std::vector<ClientEvent> events;
    double now = 1000.0;
    std::string line;
    while (std::getline(stream, line)) {
        now += 0.01;
        for (const auto& e : reader.line(line, now)) {
            events.push_back(e);
        }
    }
    for (const auto& e : reader.tick(now + LogReader::DEFAULT_LOGON_LIMIT_S + 1)) {
        events.push_back(e);
    }
    if (end) {
        for (const auto& e : reader.exited(end->status, end->signal)) {
            events.push_back(e);
        }
    }
    return events;
}

std::vector<ClientEvent> retries(std::vector<ClientEvent> head, int count, Cause cause) {
    for (int i = 0; i < count; ++i) {
        head.push_back(ev(C));
        head.push_back(lost(cause));
    }
    return head;
}

struct Recorded {
    const char* name;
    std::optional<End> end;
    std::vector<ClientEvent> v2;
    std::vector<ClientEvent> v3;
};

std::string render(const std::vector<ClientEvent>& events) {
    std::string text;
    for (const auto& e : events) {
        text += std::to_string(e.event_id);
        if (e.cause) {
            text += "(" + std::string(to_text(*e.cause)) + ")";
        }
        text += " ";
    }
    return text;
}

TEST(FreeRdpLogReader, RecordedOutagesOfBothVersions) {
    const std::vector<ClientEvent> up{ev(C), ev(T), ev(L)};
    const auto then = [&](std::vector<ClientEvent> more) {
        auto all = up;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const std::vector<Recorded> cases{
        // Killed by the recorder while logged on: no disconnect, the engine sees a crash.
        {"up", End{std::nullopt, 9}, up, up},
        // xrdp stopped: the session ended, even with FreeRDP's reconnect (exit 12).
        {"server-stop", End{12, std::nullopt}, then({lost(Cause::SERVER_LOGOFF)}),
         then({lost(Cause::SERVER_LOGOFF)})},
        // xrdp killed, no reconnect of FreeRDP's own: exit 131 (FreeRDP 3: 147).
        {"server-kill", End{131, std::nullopt}, then({lost(Cause::NETWORK_LOST)}),
         then({lost(Cause::NETWORK_LOST)})},
        // The same with +auto-reconnect: 20 tries against the dead port, then the end.
        {"server-kill-retry", End{131, std::nullopt},
         retries(then({lost(Cause::NETWORK_LOST)}), 20, Cause::NETWORK_LOST),
         retries(then({lost(Cause::NETWORK_LOST)}), 20, Cause::NETWORK_LOST)},
        // The port black-holed for 12 s: lost, then back within FreeRDP's own reconnect,
        // the session resumed without a new rdpdr handshake.
        {"blackhole", End{std::nullopt, 9}, then({lost(Cause::NETWORK_LOST), ev(C), ev(T), ev(L)}),
         then({lost(Cause::NETWORK_LOST), ev(C), ev(T), ev(L)})},
        {"down-at-launch",
         End{147, std::nullopt},
         {ev(C), lost(Cause::NETWORK_LOST)},
         {ev(C), lost(Cause::NETWORK_LOST)}},
        // The certificate changed: the prompt found no answer (exit 143).
        {"cert-changed",
         End{143, std::nullopt},
         {ev(C), lost(Cause::CERTIFICATE)},
         {ev(C), lost(Cause::CERTIFICATE)}},
        // A refused logon stays at xrdp's login screen: no rdpdr handshake within the limit.
        {"refused",
         End{std::nullopt, 9},
         {ev(C), ev(T), lost(Cause::LOGON_REFUSED)},
         {ev(C), ev(T), lost(Cause::LOGON_REFUSED)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(render(replay("2.11.7", c.name, c.end)), render(c.v2)) << "2.11.7 " << c.name;
        EXPECT_EQ(render(replay("3.10.3", c.name, c.end)), render(c.v3)) << "3.10.3 " << c.name;
    }
    // The session's X server killed: xrdp ends the session like a logoff.
    for (const char* version : {"2.11.7", "3.10.3"}) {
        EXPECT_EQ(render(replay(version, "backend-kill", End{12, std::nullopt})),
                  render(then({lost(Cause::SERVER_LOGOFF)})))
            << version;
    }
    // SIGTERM: FreeRDP 2 dies of it, FreeRDP 3 ends as cancelled (exit 145).
    EXPECT_EQ(render(replay("2.11.7", "sigterm", End{std::nullopt, 15})), render(up));
    EXPECT_EQ(render(replay("3.10.3", "sigterm", End{145, std::nullopt})),
              render(then({lost(Cause::LOCAL_CLOSE)})));
}

TEST(FreeRdpLogReader, EndWithoutALineOfItsCause) {
    struct Case {
        std::optional<int> status;
        std::optional<int> signal;
        std::optional<Cause> cause;
    };
    const std::vector<Case> cases{
        {0, std::nullopt, Cause::LOCAL_CLOSE},     {12, std::nullopt, Cause::SERVER_LOGOFF},
        {11, std::nullopt, Cause::REMOTE_USER},    {5, std::nullopt, Cause::REMOTE_USER},
        {131, std::nullopt, Cause::NETWORK_LOST},  {147, std::nullopt, Cause::NETWORK_LOST},
        {143, std::nullopt, Cause::NETWORK_LOST},  {132, std::nullopt, Cause::LOGON_REFUSED},
        {128, std::nullopt, Cause::LOGON_REFUSED}, {145, std::nullopt, Cause::LOCAL_CLOSE},
        {std::nullopt, 9, std::nullopt},           {std::nullopt, 15, std::nullopt},
    };
    for (const auto& c : cases) {
        LogReader reader;
        reader.line("[1] [10:1] [DEBUG][com.freerdp.channels.rdpdr.client] - [RDPDR] transition "
                    "from RDPDR_CHANNEL_STATE_CLIENTID_CONFIRM to RDPDR_CHANNEL_STATE_READY",
                    1.0);
        const auto events = reader.exited(c.status, c.signal);
        const std::vector<ClientEvent> expected =
            c.cause ? std::vector<ClientEvent>{lost(*c.cause)} : std::vector<ClientEvent>{};
        EXPECT_EQ(render(events), render(expected))
            << c.status.value_or(-1) << "/" << c.signal.value_or(-1);
    }
}

TEST(FreeRdpReasons, OneTableByNameThenByValue) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> value;
        std::optional<Cause> cause;
    };
    const std::vector<Case> cases{
        {"ERRINFO_LOGOFF_BY_USER", 0x0001000C, Cause::SERVER_LOGOFF},
        {"ERRCONNECT_CONNECT_TRANSPORT_FAILED", 0x0002000D, Cause::NETWORK_LOST},
        {"ERRCONNECT_CONNECT_FAILED", 0x00020006, Cause::NETWORK_LOST},
        {"ERRCONNECT_CONNECT_CANCELLED", 0x0002000B, Cause::LOCAL_CLOSE},
        {"ERRCONNECT_LOGON_FAILURE", 0x00020014, Cause::LOGON_REFUSED},
        {"ERRINFO_RPC_INITIATED_DISCONNECT_BYUSER", 0x0001000B, Cause::REMOTE_USER},
        // A name of a later version, known by its value.
        {"ERRCONNECT_SOMETHING_NEW", 0x00020015, Cause::LOGON_REFUSED},
        {"ERRCONNECT_SOMETHING_NEW", 0x0002FFFF, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto code = find_code(c.name, c.value);
        ASSERT_EQ(code.has_value(), c.cause.has_value()) << c.name;
        if (code) {
            EXPECT_EQ(code->cause, *c.cause) << c.name;
        }
    }
    // The engine's reason classes: the user's own closes are intentional, the rest recover or
    // wait for the user.
    const std::set<int> needs_user{2055, CERTIFICATE_REASON};
    EXPECT_EQ(classify_reason(reason_code(Cause::LOCAL_CLOSE)), ReasonClass::INTENTIONAL);
    EXPECT_EQ(classify_reason(reason_code(Cause::REMOTE_USER)), ReasonClass::INTENTIONAL);
    EXPECT_EQ(classify_reason(reason_code(Cause::SERVER_LOGOFF)), ReasonClass::NETWORK);
    EXPECT_EQ(classify_reason(reason_code(Cause::NETWORK_LOST)), ReasonClass::NETWORK);
    EXPECT_EQ(
        classify_reason(reason_code(Cause::LOGON_REFUSED), DEFAULT_INTENTIONAL_REASONS, needs_user),
        ReasonClass::NEEDS_USER);
    EXPECT_EQ(
        classify_reason(reason_code(Cause::CERTIFICATE), DEFAULT_INTENTIONAL_REASONS, needs_user),
        ReasonClass::NEEDS_USER);
}

TEST(FreeRdpLogReader, LogonScreenLeftLateStillLogsOn) {
    LogReader reader(5.0);
    reader.line("[1] [10:1] [DEBUG][com.freerdp.core.connection] - rdp_client_transition_to_state "
                "CONNECTION_STATE_FINALIZATION --> CONNECTION_STATE_ACTIVE",
                100.0);
    EXPECT_TRUE(reader.tick(104.0).empty());
    EXPECT_EQ(render(reader.tick(105.0)), render({lost(Cause::LOGON_REFUSED)}));
    EXPECT_TRUE(reader.tick(200.0).empty()); // once
    EXPECT_EQ(render(reader.line("[1] [10:2] [DEBUG][com.freerdp.channels.rdpdr.client] - "
                                 "[RDPDR] transition from RDPDR_CHANNEL_STATE_CLIENTID_CONFIRM "
                                 "to RDPDR_CHANNEL_STATE_READY",
                                 210.0)),
              render({ev(L)}));
}

} // namespace
} // namespace halvex::freerdp
