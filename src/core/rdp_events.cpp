/*
 * Translates the client's disconnect codes and server addresses into forms the rest of the program
 * can compare and print. The functions keep no state: codes are looked up in the header's tables
 * or in reason sets passed by the caller, and input that matches nothing gets a fallback result
 * instead of an error.
 */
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
