/*
 * Turns the RDP client's event history into a short list of distinct server names. It reads the
 * events through WindowsRdpEventSource, walks them from newest to oldest and drops an address that
 * is missing, blank after trimming, a bare GUID or already listed. What remains is appended in
 * that order until the limit is reached.
 */
#include "adapters/recent_servers.hpp"

#include "adapters/text.hpp"
#include "adapters/windows_events.hpp"

#include <QString>
#include <algorithm>
#include <cctype>
#include <exception>
#include <string_view>

namespace halvex {

namespace {

// 8-4-4-4-12 hexadecimal digits and nothing else: the client logs such ids in place of a name.
bool is_bare_guid(std::string_view text) {
    static constexpr std::size_t GROUPS[] = {8, 4, 4, 4, 12};
    std::size_t pos = 0;
    for (std::size_t g = 0; g < std::size(GROUPS); ++g) {
        if (g > 0) {
            if (pos >= text.size() || text[pos] != '-') {
                return false;
            }
            ++pos;
        }
        for (std::size_t i = 0; i < GROUPS[g]; ++i, ++pos) {
            if (pos >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[pos]))) {
                return false;
            }
        }
    }
    // After five groups and four dashes pos is 36, so longer text is rejected here.
    return pos == text.size();
}

} // namespace

std::vector<std::string> detect_recent_servers(int limit) {
    std::vector<std::string> servers;
    // The loop tests the limit only after adding a server, so without this check a limit of 0
    // would still yield one.
    if (limit <= 0) {
        return servers;
    }
    std::vector<RdpEvent> events;
    try {
        // A fresh instance has its own cursor, so this read does not move anyone else's.
        events = WindowsRdpEventSource().read_all();
    } catch (const std::exception&) {
        return servers;
    }
    std::vector<std::string> seen; // lower-cased, to compare ignoring case
    for (auto event = events.rbegin(); event != events.rend(); ++event) {
        const auto address = event->server_address();
        if (!address) {
            continue;
        }
        const std::string server(adapters::trim(*address));
        if (server.empty() || is_bare_guid(server)) {
            continue;
        }
        // QString folds letters beyond ASCII too, which ascii_lower would not: "ÄRZTE" and "ärzte"
        // give one key.
        const std::string key = QString::fromStdString(server).toLower().toStdString();
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            continue;
        }
        seen.push_back(key);
        servers.push_back(server);
        if (servers.size() >= static_cast<std::size_t>(limit)) {
            break;
        }
    }
    return servers;
}

} // namespace halvex
