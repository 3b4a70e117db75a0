#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace halvex::test {

// Runs `work` in `count` forked processes released at the same moment, as several programs
// started together would run it, and answers their exit codes (0 when `work` returned, 1 when it
// threw, its message on standard error). The children end with _exit: nothing of the test's own
// state is torn down twice.
inline std::vector<int> run_at_once(int count, const std::function<void()>& work) {
    int gate[2];
    if (::pipe(gate) != 0) {
        return {};
    }
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(gate[1]);
            char byte = 0;
            // Blocks until the parent closes its end: every child starts together.
            [[maybe_unused]] const auto ignored = ::read(gate[0], &byte, 1);
            int code = 0;
            try {
                work();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "child %d: %s\n", static_cast<int>(::getpid()), error.what());
                code = 1;
            }
            ::_exit(code);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    std::vector<int> codes;
    for (const pid_t pid : children) {
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
            codes.push_back(-1);
            continue;
        }
        codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    return codes;
}

} // namespace halvex::test
