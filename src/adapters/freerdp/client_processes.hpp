#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvex::freerdp {

// The FreeRDP client programs, as their processes are named.
inline constexpr std::array<std::string_view, 2> CLIENT_PROGRAMS{"xfreerdp", "xfreerdp3"};

bool is_client_program(std::string_view image_name);

// A running FreeRDP client of this user and logon session.
struct ClientProcess {
    std::int64_t pid = 0;
    double create_time = 0.0;
    std::string image_name;
    std::vector<std::string> arguments; // without the program
};

// Every running xfreerdp and xfreerdp3 process of this session that belongs to this user and
// shares this process's network namespace, by ascending id. A process that ends while it is
// read is left out.
std::vector<ClientProcess> list_client_processes();

// "host" or "host:port" of a FreeRDP command line: its /v: option, else the "full address" of
// the .rdp file it opens; absent when neither names a server.
std::optional<std::string> target_of(const std::vector<std::string>& arguments);

// The words of an option list as a shell would split it: blanks separate, single and double
// quotes keep blanks inside a word, a backslash outside single quotes keeps the next
// character. Throws std::invalid_argument when a quote is left open.
std::vector<std::string> split_options(std::string_view options);

} // namespace halvex::freerdp
