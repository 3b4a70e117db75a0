/*
 * Turns command-line arguments into one connection target and environment variables into the
 * client's timing settings. An argument either carries the address itself or points to a settings
 * file, whose address line goes through the same address parser, so both routes accept the same
 * host and port forms. Malformed input surfaces as std::invalid_argument, while the address and
 * port parsers return an empty optional and leave the message to their callers. No state is kept
 * between calls.
 */
#include "client_options.hpp"

#include "core/utf8.hpp"
#include "platform/path_text.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace halvex::sim {
namespace {

// The whole string must be digits in range: from_chars skips no spaces and accepts no plus sign,
// the end pointer check rejects "3389x", and an overflowing number sets ec. Empty text fails too.
std::optional<int> parse_port(const std::string& text) {
    int value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value < 1 || value > 65535) {
        return std::nullopt;
    }
    return value;
}

std::string trim(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// UTF-16LE to UTF-8 (an .rdp file saved by the real client is UTF-16 with a BOM).
std::string from_utf16le(const std::string& bytes) {
    std::string out;
    // Starts at 2 to skip the BOM, so callers must have checked that it is there. An odd trailing
    // byte is dropped.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        unsigned code = static_cast<unsigned char>(bytes[i]) |
                        (static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8);
        if (code >= 0xD800 && code <= 0xDBFF && i + 3 < bytes.size()) {
            const unsigned low =
                static_cast<unsigned char>(bytes[i + 2]) |
                (static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 3])) << 8);
            // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200
            // = 0x1F600. The extra step below then passes over the second unit.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        append_utf8(out, code);
    }
    return out;
}

ClientTarget from_rdp_file(const std::string& path) {
    // Binary mode keeps the bytes as stored; newline translation could split the two-byte units of
    // UTF-16 text.
    std::ifstream in(platform::path_from_utf8(path), std::ios::binary);
    if (!in) {
        throw std::invalid_argument("cannot open " + path);
    }
    std::ostringstream raw;
    raw << in.rdbuf();
    std::string text = raw.str();
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF &&
        static_cast<unsigned char>(text[1]) == 0xFE) {
        text = from_utf16le(text);
    }
    std::optional<std::string> address;
    std::optional<int> port;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Also removes the carriage return that getline leaves on CRLF lines.
        line = trim(line);
        constexpr std::string_view full = "full address:s:";
        constexpr std::string_view server_port = "server port:i:";
        if (line.rfind(full, 0) == 0) {
            // Keys match case-sensitively at the start of the line, and a repeated key replaces
            // the earlier value. A later unreadable port therefore clears an earlier good one.
            address = trim(line.substr(full.size()));
        } else if (line.rfind(server_port, 0) == 0) {
            port = parse_port(trim(line.substr(server_port.size())));
        }
    }
    if (!address) {
        throw std::invalid_argument(path + " names no computer (full address:s:)");
    }
    auto target = parse_address(*address);
    if (!target) {
        throw std::invalid_argument("invalid computer name " + *address);
    }
    // The separate port line counts only if the address has no colon, so "host:3390" keeps 3390
    // whatever that line says.
    if (port && address->find(':') == std::string::npos) {
        target->port = *port;
    }
    return *target;
}

// An unset or empty variable yields the fallback, which is not checked against the minimum.
double env_number(const char* name, double fallback, double minimum) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return fallback;
    }
    char* end = nullptr;
    const double number = std::strtod(value, &end);
    // Written as a negated >= so that NaN, which fails every comparison, is rejected as well.
    if (end == value || *end != '\0' || !(number >= minimum)) {
        throw std::invalid_argument(std::string(name) +
                                    " must be a number >= " + std::to_string(minimum));
    }
    return number;
}

bool is_rdp_file(const std::string& argument) {
    if (argument.size() < 4) {
        return false;
    }
    std::string extension = argument.substr(argument.size() - 4);
    for (auto& c : extension) {
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension == ".rdp";
}

} // namespace

std::optional<ClientTarget> parse_address(const std::string& given) {
    const std::string address = trim(given);
    ClientTarget target{address, address, 3389};
    if (address.empty()) {
        return std::nullopt;
    }
    // Brackets separate an IPv6 address from its port: "[::1]:3390" has close at 4, giving host
    // "::1" and rest ":3390". Empty brackets, or trailing text that isn't a colon and valid port,
    // are refused.
    if (address.front() == '[') {
        const auto close = address.find(']');
        if (close == std::string::npos || close == 1) {
            return std::nullopt;
        }
        target.host = address.substr(1, close - 1);
        const std::string rest = address.substr(close + 1);
        if (!rest.empty()) {
            const auto port = rest.front() == ':' ? parse_port(rest.substr(1)) : std::nullopt;
            if (!port) {
                return std::nullopt;
            }
            target.port = *port;
        }
        return target;
    }
    const auto colon = address.find(':');
    // Exactly one colon means host:port. With two or more, the text is taken as a bare IPv6
    // address and keeps port 3389.
    if (colon != std::string::npos && address.find(':', colon + 1) == std::string::npos) {
        const auto port = parse_port(address.substr(colon + 1));
        if (!port || colon == 0) {
            return std::nullopt;
        }
        target.host = address.substr(0, colon);
        target.port = *port;
    }
    return target;
}

// The last argument that names a target wins, but earlier ones are still parsed and can throw.
ClientTarget parse_command_line(const std::vector<std::string>& arguments) {
    std::optional<ClientTarget> target;
    for (const auto& argument : arguments) {
        // Tested before the file check, so "/v:box.rdp" is an address and not a file to open.
        if (argument.rfind("/v:", 0) == 0 || argument.rfind("/V:", 0) == 0) {
            target = parse_address(argument.substr(3));
            if (!target) {
                throw std::invalid_argument("invalid computer name " + argument.substr(3));
            }
        } else if (is_rdp_file(argument) || (!argument.empty() && argument.front() != '/')) {
            // Here an absolute path starts with a slash as well, hence the extension test.
            target = from_rdp_file(argument);
        }
        // Other switches (/f, /admin …) change nothing here.
    }
    if (!target) {
        throw std::invalid_argument("no computer given: use /v:host[:port] or an .rdp file");
    }
    return *target;
}

ClientTimings timings_from_environment() {
    ClientTimings t;
    // The struct's own defaults serve as fallbacks. The cast drops fractions, so 2.7 attempts
    // become 2.
    t.reconnect_attempts =
        static_cast<int>(env_number("HALVEX_SIM_RECONNECT_ATTEMPTS", t.reconnect_attempts, 0));
    t.reconnect_interval_s =
        env_number("HALVEX_SIM_RECONNECT_INTERVAL_S", t.reconnect_interval_s, 0.0);
    t.connect_timeout_s = env_number("HALVEX_SIM_CONNECT_TIMEOUT_S", t.connect_timeout_s, 0.05);
    t.poll_interval_s = env_number("HALVEX_SIM_POLL_S", t.poll_interval_s, 0.01);
    t.loss_reason = static_cast<int>(env_number("HALVEX_SIM_LOSS_REASON", t.loss_reason, 0));
    // Unset, empty or 0 means false and a positive number true; text such as "yes" throws.
    t.ignores_close = env_number("HALVEX_SIM_IGNORE_CLOSE", 0.0, 0.0) != 0.0;
    return t;
}

} // namespace halvex::sim
