/*
 * Derives the session id from text the caller has already read, touching neither files nor the
 * environment itself. The audit session is tried first, then the XDG value, then "0"; each
 * candidate must pass name_safe, and one that fails falls through to the next.
 */
#include "platform/standin/logon_session.hpp"

#include <algorithm>
#include <cctype>

namespace halvex::platform::standin {
namespace {

constexpr std::string_view BLANKS = " \t\r\n";

// Refuses the whole text instead of replacing characters, so two different ids never become the
// same name.
std::optional<std::string> name_safe(std::string_view text) {
    const bool safe = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '.' || c == '_' || c == '-';
    });
    return safe ? std::optional<std::string>(text) : std::nullopt;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

} // namespace

std::optional<std::string> audit_session_in(std::optional<std::string_view> sessionid) {
    if (!sessionid) {
        return std::nullopt;
    }
    // Trimmed before the comparison, so "4294967295\n" still counts as no session.
    const auto audit = trimmed(*sessionid);
    return audit == NO_AUDIT_SESSION ? std::nullopt : name_safe(audit);
}

std::string logon_session(std::optional<std::string_view> xdg_session_id,
                          std::optional<std::string_view> audit_session) {
    if (auto audit = audit_session_in(audit_session)) {
        return *audit;
    }
    if (xdg_session_id) {
        if (auto id = name_safe(*xdg_session_id)) {
            return *id;
        }
    }
    return "0";
}

std::optional<std::string_view> xdg_session_in(std::string_view environment) {
    constexpr std::string_view NAME = "XDG_SESSION_ID=";
    while (!environment.empty()) {
        const auto end = environment.find('\0');
        // Without a closing NUL, `end` is npos and the item is the rest of the block, so an
        // unterminated last item is still read.
        const auto item = environment.substr(0, end);
        if (item.starts_with(NAME)) {
            return item.substr(NAME.size());
        }
        if (end == std::string_view::npos) {
            break;
        }
        environment.remove_prefix(end + 1);
    }
    return std::nullopt;
}

} // namespace halvex::platform::standin
