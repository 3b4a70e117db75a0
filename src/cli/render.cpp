/*
 * Turns values into the text the command line prints. The render overloads are chosen by argument
 * type and build on each other: the optional forms add "None" to the plain ones, and the text list
 * and the set share one joining helper. Times go through one local-time conversion and one
 * formatter, which differ only in the pattern they are given.
 */
#include "cli/render.hpp"

#include "core/format.hpp"

#include <cmath>
#include <ctime>

namespace halvex::cli {
namespace {

// Puts ", " before each item but the first. An empty range gives just the two brackets, such as
// "[]".
template <typename Range, typename Item>
std::string join(const Range& items, const Item& item, const char* open, const char* close) {
    std::string text = open;
    bool first = true;
    for (const auto& value : items) {
        if (!first) {
            text += ", ";
        }
        first = false;
        text += item(value);
    }
    return text + close;
}

std::tm local_time(double time) {
    // floor() rather than a plain cast, which rounds towards zero: -0.5 belongs to second -1, not
    // 0.
    const auto seconds = static_cast<std::time_t>(std::floor(time));
    std::tm parts{};
#ifdef _WIN32
    localtime_s(&parts, &seconds); // the C runtime's name for the thread-safe form
#else
    localtime_r(&seconds, &parts);
#endif
    return parts;
}

std::string format(double time, const char* pattern) {
    const std::tm parts = local_time(time);
    // Ample for the two patterns used here, the longer giving 19 characters. strftime returns 0
    // when a result does not fit, which would give an empty string.
    char text[64];
    const auto size = std::strftime(text, sizeof text, pattern, &parts);
    return std::string(text, size);
}

} // namespace

std::string render(bool value) {
    return value ? "True" : "False";
}

std::string render(const std::optional<bool>& value) {
    return value ? render(*value) : "None";
}

std::string render(const std::vector<std::string>& texts) {
    // Quoted the way the values read in a list; a quote inside a text is escaped.
    return join(
        texts,
        [](const std::string& text) {
            std::string quoted = "'";
            for (const char c : text) {
                // The backslash is escaped as well, so an escaped quote stays distinct from a
                // backslash in the text: it's becomes 'it\'s'.
                if (c == '\'' || c == '\\') {
                    quoted += '\\';
                }
                quoted += c;
            }
            return quoted + "'";
        },
        "[", "]");
}

std::string render(const std::vector<std::int64_t>& ids) {
    return format_pid_list(ids);
}

std::string render(const std::set<std::int64_t>& ids) {
    // Without this case an empty set would come out as "{}".
    if (ids.empty()) {
        return "set()";
    }
    return join(
        ids, [](std::int64_t id) { return std::to_string(id); }, "{", "}");
}

std::string render(const std::optional<std::set<std::int64_t>>& ids) {
    return ids ? render(*ids) : "None";
}

std::string clock_time(double time) {
    return format(time, "%H:%M:%S");
}

std::string date_time(double time) {
    return format(time, "%Y-%m-%d %H:%M:%S");
}

std::string pad_right(const std::string& text, std::size_t width) {
    // Characters, not bytes: a UTF-8 sequence is one character however many bytes it takes.
    std::size_t characters = 0;
    for (const char c : text) {
        // Bytes of the form 10xxxxxx continue a sequence and are not counted: "é" is C3 A9, so
        // only C3 adds one.
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    // The comparison comes first because width - characters is unsigned and would wrap for a text
    // longer than the width.
    return characters >= width ? text : text + std::string(width - characters, ' ');
}

} // namespace halvex::cli
