/*
 * Runs the demo script through a shell, gathers its output, exit code and duration, and looks
 * through /proc for processes that carry a given environment entry. The two functions share no
 * state: a caller runs the demo first and can then search for what is still alive.
 */
#include "demo_run.hpp"

#include "simulators.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/wait.h>

namespace halvex::test {

DemoRun run_demo(const std::string& settings, DemoStart start, int limit_s) {
    const std::filesystem::path source = std::getenv("HALVEX_SOURCE_DIR");
    const std::string script = settings + " bash " + (source / "scripts" / "run-demo").string() +
                               " " + bin_dir().parent_path().string() + " 2>&1 </dev/null";
    // timeout(1) ends the shell (and through its trap the script) when the demo overstays; it
    // must stay outside the shell, since what it starts gets SIGINT back.
    const std::string command = start == DemoStart::FOREGROUND
                                    ? script
                                    : "timeout -k 10 " + std::to_string(limit_s) + " sh -c '" +
                                          script + " & wait $!' 2>&1 </dev/null";
    // Returned as it stands when the pipe cannot be opened, with the exit code still -1.
    DemoRun run;
    const auto began = std::chrono::steady_clock::now();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    std::array<char, 4096> chunk{};
    // Reads until the pipe's write end is closed everywhere, so a background process that kept the
    // output open also keeps this loop waiting. Draining before pclose matters: a full pipe would
    // block the script.
    while (const auto got = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
        run.output.append(chunk.data(), got);
    }
    const int status = ::pclose(pipe);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (WIFEXITED(status)) {
        run.exit_code = WEXITSTATUS(status);
    }
    std::smatch scratch;
    if (std::regex_search(run.output, scratch, std::regex("scratch folder (\\S+)"))) {
        run.scratch = scratch[1].str();
    }
    return run;
}

std::vector<std::string> processes_with(const std::string& variable) {
    std::vector<std::string> found;
    std::error_code error;
    // With the error code, an unreadable /proc gives an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream environ(entry.path() / "environ");
        // Entries are separated by null bytes. A file that cannot be opened, such as another
        // user's, gives no items.
        for (std::string item; std::getline(environ, item, '\0');) {
            if (item == variable) {
                std::ifstream comm(entry.path() / "comm");
                std::string name;
                std::getline(comm, name);
                found.push_back(entry.path().filename().string() + " " + name);
                break;
            }
        }
    }
    return found;
}

} // namespace halvex::test
