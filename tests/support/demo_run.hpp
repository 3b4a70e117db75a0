#pragma once
// Runs the demonstration behind `make run` to its end and finds what it may have left behind.

#include <string>
#include <vector>

namespace halvex::test {

struct DemoRun {
    int exit_code = -1;  // -1 when the script did not exit normally
    std::string output;  // standard output and error together
    std::string scratch; // the scratch folder it announced, empty when none
};

// `settings` are environment assignments put before the script ("DEMO_SECONDS=25 …").
DemoRun run_demo(const std::string& settings);

// "pid name" of every process whose environment holds `variable` exactly.
std::vector<std::string> processes_with(const std::string& variable);

} // namespace halvex::test
