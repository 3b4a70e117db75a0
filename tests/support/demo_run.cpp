/*
 * Runs the demo script through a shell, collecting its output and exit status, and searches /proc
 * for processes that carry a given environment entry. The two functions share no state. A caller
 * can run the script first and then look for processes that outlived it.
 */
#include "demo_run.hpp"

#include "simulators.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/wait.h>

namespace halvex::test {

DemoRun run_demo(const std::string& settings) {
    const std::filesystem::path source = std::getenv("HALVEX_SOURCE_DIR");
    const std::string command = settings + " bash " + (source / "scripts" / "run-demo").string() +
                                " " + bin_dir().parent_path().string() + " 2>&1 </dev/null";
    DemoRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    std::array<char, 4096> chunk{};
    while (const auto got = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
        run.output.append(chunk.data(), got);
    }
    // Waits for the shell to end. After a signal death WIFEXITED is false and exit_code keeps its
    // -1.
    const int status = ::pclose(pipe);
    if (WIFEXITED(status)) {
        run.exit_code = WEXITSTATUS(status);
    }
    std::smatch scratch;
    // The first match wins and stops at whitespace: "scratch folder /tmp/a ready" gives "/tmp/a".
    if (std::regex_search(run.output, scratch, std::regex("scratch folder (\\S+)"))) {
        run.scratch = scratch[1].str();
    }
    return run;
}

std::vector<std::string> processes_with(const std::string& variable) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream environ(entry.path() / "environ");
        // Entries are separated by NUL bytes. Where environ cannot be opened, as in /proc folders
        // that are not processes, the loop body does not run.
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
