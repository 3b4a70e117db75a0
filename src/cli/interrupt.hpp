#pragma once

#include <csignal>

namespace halvex::cli {

// Catches Ctrl+C (the interrupt signal) for as long as it exists, instead of letting it end the
// program, and restores the previous handling afterwards. The handler only writes one byte into
// a pipe, which is all a signal handler may safely do; `wait` wakes up on that byte at once.
// One instance at a time.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Waits up to `seconds`; true when Ctrl+C came (now or earlier).
    bool wait(double seconds);

private:
    int read_fd_ = -1;
    int write_fd_ = -1;
    struct sigaction previous_ {};
    bool interrupted_ = false;
};

} // namespace halvex::cli
