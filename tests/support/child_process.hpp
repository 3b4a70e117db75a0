#pragma once

#include <csignal>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace halvex::test {

// Forks and runs `argv` (a path, or a name looked up in PATH), with standard input, output and
// error taken from the given descriptors where they are not -1. Returns the child's id.
inline pid_t spawn(std::vector<std::string> argv, int in = -1, int out = -1, int err = -1) {
    std::vector<char*> args;
    for (auto& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int targets[] = {in, out, err};
        for (int fd = 0; fd < 3; ++fd) {
            if (targets[fd] != -1) {
                ::dup2(targets[fd], fd);
            }
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// A child process of the test running `argv` (a path, or a name looked up in PATH), killed and
// reaped on destruction.
class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> argv) : pid_(spawn(std::move(argv))) {}
    ~ChildProcess() { kill_and_reap(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void kill_and_reap() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            reaped_ = true;
        }
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

} // namespace halvex::test
