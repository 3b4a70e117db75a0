/*
 * Drives one simulated client window through connecting, holding a session, retrying and giving
 * up, writing events along the way. run() opens the window, then alternates between
 * connect_once(), which connects and exchanges one logon line, and hold_session(), which polls
 * until the user closes or the connection drops. The Outcome they return decides the next step.
 * Pauses and the held session are cut into slices of poll_interval_s so that a close is noticed
 * soon. multi_transport_up_ lives from a connection to the disconnect that ends it, so that
 * write_disconnected() can pair the two multi-transport events.
 */
#include "rdp_client.hpp"

#include "core/rdp_events.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <random>

namespace halvex::sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int REASON_USER_CLOSED = 1;
constexpr int REASON_SOCKET_CONNECT_FAILED = 516; // 0x204
constexpr int REASON_LOGIN_FAILED = 2055;
// Covers a connection that breaks during the logon. A session lost after the logon reports
// timings_.loss_reason instead.
constexpr int REASON_CONNECTION_LOST = 2308;
constexpr const char* DOMAIN_NAME = "HALVEXSIM";
// What the client puts in its events' "CustomLevel" item.
constexpr const char* CUSTOM_LEVEL = "Info";

// Wall-clock seconds for event timestamps. Deadlines use the steady Clock, which a change of the
// system time cannot stretch or shorten.
double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Formats 128 random bits as a version 4 GUID, with the fixed digit 4 opening the third group. The
// fourth group keeps 14 random bits under the variant bits: 0xFFFF becomes 0x3FFF, then 0xBFFF.
// The text is 36 characters, so 40 bytes also hold the terminator.
std::string new_activity_id() {
    std::random_device device;
    std::mt19937_64 random(device());
    const auto high = random();
    const auto low = random();
    char text[40];
    std::snprintf(text, sizeof text, "%08llX-%04llX-4%03llX-%04llX-%012llX",
                  static_cast<unsigned long long>(high >> 32),
                  static_cast<unsigned long long>((high >> 16) & 0xFFFF),
                  static_cast<unsigned long long>(high & 0x0FFF),
                  static_cast<unsigned long long>(0x8000 | ((low >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
    return text;
}

} // namespace

// The stop flag is kept by reference and must outlive the client. The activity id is made once, so
// events of all reconnects share it.
RdpClient::RdpClient(std::unique_ptr<ClientSystem> system, ClientTarget target,
                     ClientTimings timings, const std::atomic<bool>& stop)
    : system_(std::move(system)), target_(std::move(target)), timings_(timings), stop_(stop),
      activity_id_(new_activity_id()) {}

// A failed write is reported and dropped, so a missing event channel does not end the simulated
// session.
void RdpClient::write(int event_id, std::vector<std::pair<std::string, std::string>> data) {
    try {
        system_->write_event(
            {std::string(CHANNEL), event_id, now(), system_->pid(), activity_id_, std::move(data)});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mstsc: cannot write event %d: %s\n", event_id, e.what());
    }
}

bool RdpClient::close_requested() {
    if (stop_ || system_->abandoned()) {
        return true;
    }
    // close_posted() is asked first because asking uses up the pending WM_CLOSE, even when the
    // client is set to ignore it.
    return system_->close_posted() && !timings_.ignores_close;
}

bool RdpClient::pause(double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    while (true) {
        // The close check comes before the time check, so even a pause of zero seconds reports a
        // close.
        if (close_requested()) {
            return false;
        }
        const auto left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0) {
            return true;
        }
        system_->wait(std::min(left, timings_.poll_interval_s));
    }
}

void RdpClient::write_named(int event_id, const std::string& name, const std::string& value) {
    write(event_id, {{"Name", name}, {"Value", value}, {"CustomLevel", CUSTOM_LEVEL}});
}

// The loss of the multi-transport connection is written before the disconnect, and only if that
// connection had come up. Clearing the flag keeps a later failed attempt from writing it again.
void RdpClient::write_disconnected(int reason) {
    if (multi_transport_up_) {
        multi_transport_up_ = false;
        write(EVT_MULTI_TRANSPORT_LOST);
    }
    write_named(EVT_DISCONNECTED, "Disconnect Reason", std::to_string(reason));
}

RdpClient::Outcome RdpClient::connect_once() {
    // The server as the user gave it; the multi-transport event names the address reached.
    write_named(EVT_CONNECTING, "Server Name", target_.address);
    if (!system_->connect(target_.host, target_.port, timings_.connect_timeout_s)) {
        write(EVT_TCP_STATE);
        write_disconnected(REASON_SOCKET_CONNECT_FAILED);
        return Outcome::FAILED;
    }
    write(EVT_SSL_SUPPORT);
    write_named(EVT_MULTI_TRANSPORT_INIT, "Server Address", system_->peer_address());
    write(EVT_MULTI_TRANSPORT_OK);
    multi_transport_up_ = true;
    write(EVT_TRANSPORT_CONNECTED);
    // The logon goes first: a connection is listed with its owner only once it carried data.
    if (!system_->send("LOGON " + system_->user_name() + "\n")) {
        system_->disconnect();
        write_disconnected(REASON_CONNECTION_LOST);
        return Outcome::FAILED;
    }
    // The answer gets a fresh time limit, separate from the one spent on connecting.
    const auto answer = read_line(timings_.connect_timeout_s);
    // Tests for the prefix only: "OK 2" matches, and the text from position 3, "2", becomes the
    // session id.
    if (answer && answer->rfind("OK ", 0) == 0) {
        write(EVT_SESSION_CONNECTED,
              {{"DomainName", DOMAIN_NAME}, {"SessionId", answer->substr(3)}});
        return Outcome::LOGGED_ON;
    }
    // Only the exact answer "DENIED" counts as a refusal. A time-out, a closed connection or any
    // other text is FAILED, which run() may retry.
    system_->disconnect();
    if (answer && *answer == "DENIED") {
        write_disconnected(REASON_LOGIN_FAILED);
        return Outcome::DENIED;
    }
    write_disconnected(REASON_CONNECTION_LOST);
    return Outcome::FAILED;
}

RdpClient::Outcome RdpClient::hold_session() {
    while (true) {
        if (close_requested()) {
            // The user closed the window: the client says so before it ends.
            write_disconnected(REASON_USER_CLOSED);
            system_->disconnect();
            return Outcome::CLOSED;
        }
        // This wait also paces the loop, so a close is noticed after at most about one poll
        // interval.
        if (connection_lost(timings_.poll_interval_s)) {
            system_->disconnect();
            write_disconnected(timings_.loss_reason);
            return Outcome::FAILED;
        }
    }
}

std::optional<std::string> RdpClient::read_line(double timeout_s) {
    std::string line;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeout_s));
    // Accepts up to 255 characters before the newline; a 256th character without one ends the read
    // with no result. The deadline covers the whole line, so a slow trickle of bytes does not
    // extend it.
    while (line.size() < 256) {
        const auto left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0 || !system_->readable(left)) {
            return std::nullopt;
        }
        char c = 0;
        if (system_->receive(&c, 1) != 1) {
            return std::nullopt;
        }
        if (c == '\n') {
            return line;
        }
        line.push_back(c);
    }
    return std::nullopt;
}

bool RdpClient::connection_lost(double timeout_s) {
    if (!system_->readable(timeout_s)) {
        return false;
    }
    char buffer[256];
    // Whatever the server sends during a session is read and thrown away; only a closed connection
    // or an error counts as a loss.
    return system_->receive(buffer, sizeof buffer) <= 0;
}

void RdpClient::give_up() {
    system_->open_dialog("Remote Desktop Connection");
    // pause() returns true after each full hour, so only a close request ends this loop.
    while (pause(3600.0)) {
    }
}

int RdpClient::run() {
    if (!system_->open_main_window(target_.address + " - Remote Desktop Connection")) {
        return 1;
    }
    Outcome outcome = connect_once();
    while (true) {
        if (outcome == Outcome::DENIED || outcome == Outcome::FAILED) {
            // A failed logon or a server never reached: the user is told at once.
            give_up();
            return 0;
        }
        if (hold_session() == Outcome::CLOSED) {
            return 0;
        }
        // The session was lost: the client tries again by itself for a while.
        outcome = Outcome::FAILED;
        // With zero attempts the outcome stays FAILED and the client gives up at once. Each new
        // session that is lost starts the count again.
        for (int attempt = 0; attempt < timings_.reconnect_attempts; ++attempt) {
            if (!pause(timings_.reconnect_interval_s)) {
                return 0;
            }
            outcome = connect_once();
            // LOGGED_ON goes back to holding the session, while DENIED leads to the dialog without
            // using the remaining attempts.
            if (outcome != Outcome::FAILED) {
                break;
            }
        }
    }
}

} // namespace halvex::sim
