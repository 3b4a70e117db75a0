#pragma once
// Runs the demonstration behind `make run` to its end and finds what it may have left behind.

#include <string>
#include <vector>

namespace halvex::test {

struct DemoRun {
    int exit_code = -1;  // -1 when the script did not exit normally
    std::string output;  // standard output and error together
    std::string scratch; // the scratch folder it announced, empty when none
    double seconds = 0;  // from start to end
};

enum class DemoStart {
    FOREGROUND,
    // As `make run &` from a script: a job of a non-interactive shell, which starts it with
    // SIGINT ignored. Given up (exit code 124) after `limit_s`.
    BACKGROUND,
};

// `settings` are environment assignments put before the script ("DEMO_SECONDS=25 …").
DemoRun run_demo(const std::string& settings, DemoStart start = DemoStart::FOREGROUND,
                 int limit_s = 90);

// "pid name" of every process whose environment holds `variable` exactly.
std::vector<std::string> processes_with(const std::string& variable);

} // namespace halvex::test
