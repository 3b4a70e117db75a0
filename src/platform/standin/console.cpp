/*
 * Gives the program its arguments and its standard output and error through C stdio; a write
 * counts as done only when every byte was taken and the flush succeeded.
 */
#include "platform/console.hpp"

#include <cstdio>

namespace halvex::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    // Starts at 1, since argv[0] holds the program's own name.
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return arguments;
}

bool write_standard(StandardStream stream, std::string_view utf8) {
    std::FILE* file = stream == StandardStream::OUTPUT ? stdout : stderr;
    return std::fwrite(utf8.data(), 1, utf8.size(), file) == utf8.size() && std::fflush(file) == 0;
}

std::unique_ptr<std::streambuf> standard_stream_buffer(StandardStream) {
    return nullptr;
}

} // namespace halvex::platform
