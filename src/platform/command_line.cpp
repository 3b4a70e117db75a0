/*
 * Quotes each argument on its own and joins the results with single spaces. Backslashes are
 * counted rather than copied at once, because the character after them decides whether they are
 * doubled.
 */
#include "platform/command_line.hpp"

namespace halvex::platform {

std::string quote_argument(const std::string& argument) {
    const bool needs_quotes =
        argument.empty() || argument.find_first_of(" \t") != std::string::npos;
    std::string result;
    if (needs_quotes) {
        result.push_back('"');
    }
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // One backslash before a quote gives 1 * 2 + 1 = 3 backslashes, then the quote.
        if (c == '"') {
            // Each backslash before a quote is doubled, and the quote itself escaped.
            result.append(backslashes * 2 + 1, '\\');
        } else {
            result.append(backslashes, '\\');
        }
        backslashes = 0;
        result.push_back(c);
    }
    if (needs_quotes) {
        // Trailing backslashes would escape the closing quote.
        result.append(backslashes * 2, '\\');
        result.push_back('"');
    } else {
        result.append(backslashes, '\\');
    }
    return result;
}

std::string join_command_line(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& argument : arguments) {
        // An empty line means the first argument, since quote_argument turns even an empty
        // argument into two quotes.
        if (!line.empty()) {
            line.push_back(' ');
        }
        line += quote_argument(argument);
    }
    return line;
}

} // namespace halvex::platform
