/*
 * Finds the FreeRDP clients running for this user by reading /proc, and works out from a client's
 * command line which server it connects to. The listing takes candidates by program name, drops
 * those of another user or network namespace, and attaches each remaining one's arguments; those
 * arguments are what the target lookup expects. An .rdp file is opened just when the command line
 * has no /v: option. Processes can vanish between any two reads, so the /proc helpers return an
 * absent value instead of failing.
 */
#include "adapters/freerdp/client_processes.hpp"

#include "platform/path_text.hpp"
#include "platform/process.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace halvex::freerdp {

namespace {

// Reads to the end of the stream instead of asking for a size first, because files under /proc
// report a size of zero.
std::optional<std::string> read_text(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    return std::string{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// The real user id in /proc/<pid>/status.
std::optional<uid_t> owner_of(std::int64_t pid) {
    const auto status = read_text("/proc/" + std::to_string(pid) + "/status");
    if (!status) {
        return std::nullopt;
    }
    // The leading newline ties the match to the start of a line. The line holds several ids; stoul
    // skips the blank after the colon and stops behind the first, the real one.
    const auto at = status->find("\nUid:");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    try {
        return static_cast<uid_t>(std::stoul(status->substr(at + 5)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The network namespace a process's connections live in, as "net:[4026531840]".
std::optional<std::string> network_of(const std::string& pid) {
    std::error_code error;
    const auto target =
        std::filesystem::read_symlink(platform::path_from_utf8("/proc/" + pid + "/ns/net"), error);
    if (error) {
        return std::nullopt;
    }
    return platform::path_to_utf8(target);
}

// The kernel ends each argument with a NUL, so "xfreerdp\0/v:pc1\0" gives {"/v:pc1"} once the
// program is dropped. Empty arguments are kept as empty words. Empty text, as a zombie has, counts
// as no answer; that also guarantees there is a first word to erase.
std::optional<std::vector<std::string>> arguments_of(std::int64_t pid) {
    const auto text = read_text("/proc/" + std::to_string(pid) + "/cmdline");
    if (!text || text->empty()) {
        return std::nullopt;
    }
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text->size()) {
        const auto end = text->find('\0', at);
        words.push_back(text->substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text->size() : end + 1;
    }
    words.erase(words.begin()); // the program
    return words;
}

// The size test must come first, since std::equal reads as many characters of text as prefix has.
// The casts keep bytes above 127 from reaching tolower as negative values, which is undefined.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

bool ends_with_rdp(std::string_view word) {
    return word.size() > 4 && starts_with_ci(word.substr(word.size() - 4), ".rdp");
}

// "full address:s:host[:port]" of an .rdp file (UTF-8 or UTF-16 as Windows writes them).
std::optional<std::string> address_in_rdp_file(const std::string& path) {
    auto text = read_text(path);
    if (!text) {
        return std::nullopt;
    }
    // FF FE is the byte order mark of little-endian UTF-16. Each pair with a zero high byte is
    // narrowed to its low byte, any other becomes '?', so the line search below works on single
    // bytes in both encodings. An odd byte at the end is dropped.
    if (text->size() >= 2 && static_cast<unsigned char>((*text)[0]) == 0xFF &&
        static_cast<unsigned char>((*text)[1]) == 0xFE) {
        std::string narrow;
        for (std::size_t i = 2; i + 1 < text->size(); i += 2) {
            narrow += (*text)[i + 1] == 0 ? (*text)[i] : '?';
        }
        text = std::move(narrow);
    }
    std::size_t at = 0;
    while (at < text->size()) {
        auto end = text->find('\n', at);
        if (end == std::string::npos) {
            end = text->size();
        }
        std::string line = text->substr(at, end - at);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (starts_with_ci(line, "full address:s:")) {
            return line.substr(15);
        }
        at = end + 1;
    }
    return std::nullopt;
}

} // namespace

bool is_client_program(std::string_view image_name) {
    return std::find(CLIENT_PROGRAMS.begin(), CLIENT_PROGRAMS.end(), image_name) !=
           CLIENT_PROGRAMS.end();
}

std::vector<ClientProcess> list_client_processes() {
    std::vector<ClientProcess> clients;
    const uid_t me = ::getuid();
    // A client in another network namespace reaches another network's servers: not ours.
    const auto network = network_of("self");
    for (const auto name : CLIENT_PROGRAMS) {
        const auto listed = platform::list_processes_named(name);
        if (!listed) {
            continue;
        }
        for (const auto& entry : listed.value()) {
            const auto pid = static_cast<std::int64_t>(entry.pid);
            // An owner that cannot be read compares unequal to our id, so a process that ended
            // here is skipped as well.
            if (!entry.create_time || owner_of(pid) != me ||
                network_of(std::to_string(pid)) != network) {
                continue;
            }
            auto arguments = arguments_of(pid);
            if (!arguments) {
                continue; // ended while it was read
            }
            clients.push_back({pid, *entry.create_time, entry.image_name, std::move(*arguments)});
        }
    }
    std::sort(clients.begin(), clients.end(),
              [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return clients;
}

// The last /v: wins, but the first .rdp file. A separate port is added just when the host has no
// colon: "/v:pc1 /port:3390" gives "pc1:3390", while "/v:pc1:3391 /port:3390" stays "pc1:3391".
std::optional<std::string> target_of(const std::vector<std::string>& arguments) {
    std::optional<std::string> port;
    std::optional<std::string> host;
    std::optional<std::string> file;
    for (const auto& word : arguments) {
        if (starts_with_ci(word, "/v:") || starts_with_ci(word, "-v:")) {
            host = word.substr(3);
        } else if (starts_with_ci(word, "/port:")) {
            port = word.substr(6);
        } else if (!file && ends_with_rdp(word) && word[0] != '/' && word[0] != '-' &&
                   word[0] != '+') {
            file = word;
        } else if (!file && ends_with_rdp(word) && word[0] == '/') {
            file = word; // an absolute path
        }
    }
    if (!host && file) {
        host = address_in_rdp_file(*file);
    }
    if (!host || host->empty()) {
        return std::nullopt;
    }
    return port && host->find(':') == std::string::npos ? *host + ":" + *port : *host;
}

std::vector<std::string> split_options(std::string_view options) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from the word's text so that a pair of quotes with nothing between them still
    // yields an empty word.
    bool in_word = false;
    char quote = 0;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const char c = options[i];
        if (quote == '\'') {
            if (c == '\'') {
                quote = 0;
            } else {
                word += c;
            }
        } else if (c == '\\' && i + 1 < options.size()) {
            // Reached outside quotes and inside double ones, because single quotes are handled
            // before it. The index moves past the escaped character, so an escaped quote or blank
            // loses its meaning. A backslash that ends the text has nothing to escape and is kept
            // as it is.
            word += options[++i];
            in_word = true;
        } else if (quote == '"') {
            if (c == '"') {
                quote = 0;
            } else {
                word += c;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
            in_word = true;
        } else if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            if (in_word) {
                words.push_back(std::move(word));
                // A moved-from string has an unspecified value, so it is emptied before the next
                // word.
                word.clear();
                in_word = false;
            }
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quote != 0) {
        throw std::invalid_argument("profile.freerdp_options has a quote left open");
    }
    if (in_word) {
        words.push_back(std::move(word));
    }
    return words;
}

} // namespace halvex::freerdp
