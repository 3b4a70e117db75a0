#include "core/rdp_events.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace halvex {

bool is_attempt_event(int event_id) {
    return ATTEMPT_EVENT_IDS.contains(event_id);
}

namespace {

std::string upper_hex(int code) {
    // Negative codes print as their two's-complement pattern, as the client's 32-bit value would.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%X", static_cast<unsigned int>(code));
    return buffer;
}

} // namespace

std::optional<std::string_view> reason_text(int code) {
    if (const auto it = REASON_TEXT.find(code); it != REASON_TEXT.end()) {
        return it->second;
    }
    return std::nullopt;
}

std::string_view to_text(ReasonClass value) {
    switch (value) {
    case ReasonClass::INTENTIONAL:
        return "INTENTIONAL";
    case ReasonClass::NEEDS_USER:
        return "NEEDS_USER";
    case ReasonClass::NETWORK:
        return "NETWORK";
    }
    return {};
}

std::string describe_reason(std::optional<int> code) {
    if (!code) {
        return "unknown";
    }
    const auto text = reason_text(*code);
    return std::to_string(*code) + " (0x" + upper_hex(*code) +
           "): " + std::string(text.value_or("unmapped code"));
}

ReasonClass classify_reason(std::optional<int> code, const std::set<int>& intentional,
                            const std::set<int>& needs_user) {
    // The intentional set is tested first, so a code listed in both sets is INTENTIONAL. An absent
    // code matches neither set and ends as NETWORK.
    if (code && intentional.contains(*code)) {
        return ReasonClass::INTENTIONAL;
    }
    if (code && needs_user.contains(*code)) {
        return ReasonClass::NEEDS_USER;
    }
    return ReasonClass::NETWORK;
}

namespace {

// "29A7892D-8743-4A3F-85E3-06FE9D7977B4", with or without braces.
bool is_bare_guid(std::string_view text) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : std::isxdigit(static_cast<unsigned char>(text[i])) == 0) {
            return false;
        }
    }
    return true;
}

std::optional<int> parse_port(std::string_view text) {
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    int port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

} // namespace

std::optional<ServerName> parse_server_name(const std::optional<std::string>& address) {
    auto host = normalize_server(address);
    if (!host || is_bare_guid(*host)) {
        return std::nullopt;
    }
    ServerName name{*host, std::nullopt};
    // What normalize_server cut off after the host, if it was a port.
    std::string text = *address;
    const auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && is_space(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        return name;
    }
    const bool bracketed = text.find('[') != std::string::npos;
    const auto close = text.find(']');
    if (bracketed ? (close != std::string::npos && close + 1 == colon)
                  : std::count(text.begin(), text.end(), ':') == 1) {
        name.port = parse_port(std::string_view(text).substr(colon + 1));
    }
    return name;
}

std::optional<std::string> normalize_server(const std::optional<std::string>& address) {
    if (!address || address->empty()) {
        return std::nullopt;
    }
    const auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(address->begin(), address->end(), is_space);
    // The backward search stops at begin, so a blank-only address gives an empty range and finally
    // an absent result.
    auto end =
        std::find_if_not(address->rbegin(), std::make_reverse_iterator(begin), is_space).base();
    std::string text(begin, end);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    std::string result;
    if (!text.empty() && text.front() == '[') {
        // "[::1]:3389" becomes "::1"; without a closing bracket the text stays whole.
        const auto close = text.find(']', 1);
        result = close == std::string::npos ? text : text.substr(1, close - 1);
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        // A single colon separates host and port, so "Host:3389" gives "host". A bare IPv6 address
        // such as "fe80::1" has more colons and is kept whole.
        result = text.substr(0, text.find(':'));
    } else {
        result = text;
    }
    if (result.empty()) {
        return std::nullopt;
    }
    return result;
}

} // namespace halvex
