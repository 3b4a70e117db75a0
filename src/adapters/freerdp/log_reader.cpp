#include "adapters/freerdp/log_reader.hpp"

#include "core/rdp_events.hpp"

#include <cctype>
#include <cstdint>
#include <string>

namespace halvex::freerdp {

namespace {

bool has(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

struct LoggedCode {
    std::string_view name;
    std::optional<std::uint32_t> value;
};

// "… ERRCONNECT_CONNECT_TRANSPORT_FAILED [0x0002000D]": the name of a last error being set and
// its value. FreeRDP 2 writes "freerdp_set_last_error_ex NAME [0x…]", FreeRDP 3 "[function]:
// NAME [0x…]"; both print the server's error info once more as "NAME (0x…):text", which is
// not a second error and has no brackets.
std::optional<LoggedCode> last_error_of(std::string_view text) {
    if (has(text, "resetting error state")) {
        return std::nullopt;
    }
    for (const std::string_view prefix : {"ERRCONNECT_", "ERRINFO_"}) {
        std::size_t at = 0;
        while ((at = text.find(prefix, at)) != std::string_view::npos) {
            std::size_t end = at;
            while (end < text.size() &&
                   (std::isupper(static_cast<unsigned char>(text[end])) != 0 ||
                    std::isdigit(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_')) {
                ++end;
            }
            const std::string_view rest = text.substr(end);
            if (rest.starts_with(" [0x") && rest.size() >= 13 && rest[12] == ']') {
                std::uint32_t value = 0;
                bool digits = true;
                for (const char c : rest.substr(4, 8)) {
                    const int d = std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0'
                                  : (c >= 'A' && c <= 'F')                         ? c - 'A' + 10
                                  : (c >= 'a' && c <= 'f')                         ? c - 'a' + 10
                                                                                   : -1;
                    digits = digits && d >= 0;
                    value = value * 16 + static_cast<std::uint32_t>(d < 0 ? 0 : d);
                }
                return LoggedCode{text.substr(at, end - at),
                                  digits ? std::optional<std::uint32_t>(value) : std::nullopt};
            }
            at = end;
        }
    }
    return std::nullopt;
}

} // namespace

LogReader::LogReader(double logon_limit_s) : logon_limit_s_(logon_limit_s) {}

std::vector<ClientEvent> LogReader::_attempt() {
    attempt_reported_ = false;
    active_ = false;
    active_since_.reset();
    logged_on_ = false;
    certificate_refused_ = false;
    logon_reported_ = false;
    return {ClientEvent{EVT_CONNECTING, std::nullopt, std::nullopt}};
}

std::vector<ClientEvent> LogReader::_disconnect(Cause cause) {
    if (attempt_reported_) {
        return {};
    }
    attempt_reported_ = true;
    logged_on_ = false;
    active_ = false;
    active_since_.reset();
    return {ClientEvent{EVT_DISCONNECTED, reason_code(cause), cause}};
}

std::vector<ClientEvent> LogReader::line(std::string_view text, double now) {
    std::vector<ClientEvent> events;
    if (!started_) {
        started_ = true;
        events = _attempt();
    }
    const auto add = [&events](std::vector<ClientEvent> more) {
        events.insert(events.end(), more.begin(), more.end());
    };
    if (has(text, "Attempting reconnect (")) {
        add(_attempt());
    } else if (has(text, "--> CONNECTION_STATE_ACTIVE") ||
               has(text, "Loading Dynamic Virtual Channel")) {
        // FreeRDP 2 logs the connection's states at DEBUG; FreeRDP 3 logs them only among every
        // PDU, so there the dynamic channels loaded once the connection is up stand for it.
        if (!active_) {
            active_ = true;
            active_since_ = now;
            events.push_back({EVT_TRANSPORT_CONNECTED, std::nullopt, std::nullopt});
            // A reconnect of FreeRDP's own resumes the session it had: the channels stay.
            if (was_logged_on_ && !logged_on_) {
                logged_on_ = true;
                events.push_back({EVT_SESSION_CONNECTED, std::nullopt, std::nullopt});
            }
        }
    } else if (has(text, "to RDPDR_CHANNEL_STATE_READY")) {
        if (!logged_on_) {
            logged_on_ = true;
            was_logged_on_ = true;
            if (!active_) {
                active_ = true;
                active_since_ = now;
                events.push_back({EVT_TRANSPORT_CONNECTED, std::nullopt, std::nullopt});
            }
            events.push_back({EVT_SESSION_CONNECTED, std::nullopt, std::nullopt});
        }
    } else if (has(text, "certificate not trusted, aborting")) {
        certificate_refused_ = true;
    } else if (const auto logged = last_error_of(text)) {
        const auto code = find_code(logged->name, logged->value);
        Cause cause = code ? code->cause : Cause::NETWORK_LOST;
        if (code && code->name == "ERRCONNECT_TLS_CONNECT_FAILED" && certificate_refused_) {
            cause = Cause::CERTIFICATE;
        }
        add(_disconnect(cause));
    }
    add(tick(now));
    return events;
}

std::vector<ClientEvent> LogReader::tick(double now) {
    if (active_ && !logged_on_ && !logon_reported_ && !attempt_reported_ && active_since_ &&
        now - *active_since_ >= logon_limit_s_) {
        logon_reported_ = true;
        // The client stays open at the server's logon screen: the disconnect is what tells the
        // engine that a person is needed; a later READY still logs the session on.
        return {
            ClientEvent{EVT_DISCONNECTED, reason_code(Cause::LOGON_REFUSED), Cause::LOGON_REFUSED}};
    }
    return {};
}

std::vector<ClientEvent> LogReader::exited(std::optional<int> status, std::optional<int> signal) {
    if (attempt_reported_ && !logged_on_) {
        return {};
    }
    // A certificate prompt that found no answer ends with 143 after its lines.
    if (certificate_refused_ && status == 143) {
        return _disconnect(Cause::CERTIFICATE);
    }
    if (const auto cause = cause_of_exit(status, signal)) {
        attempt_reported_ = false;
        return _disconnect(*cause);
    }
    return {};
}

} // namespace halvex::freerdp
