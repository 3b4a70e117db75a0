#pragma once

#include <csignal>
#include <initializer_list>
#include <vector>

namespace halvex::platform::standin {

// Catches the given signals for as long as it exists, instead of letting them end the program,
// and restores the previous handling afterwards. The handler only writes a byte into a pipe,
// which is all a signal handler may safely do; the owner waits on the pipe (`wait`) or watches
// its read end (`read_fd`, for an event loop) and empties it with `drain`. One instance at a
// time in a process. Off Windows only: there the console's control handler and the session's
// window messages take its place.
class SignalPipe {
public:
    // Throws std::runtime_error when the pipe cannot be made or a signal cannot be caught; the
    // previous handling then stays for every signal. (The list is not called "signals": Qt
    // defines that word.)
    explicit SignalPipe(std::initializer_list<int> numbers);
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    // Readable while a caught signal has not been drained.
    int read_fd() const { return read_fd_; }

    // Waits up to `timeout_ms` (none when 0 or less) for a signal; true when one has come since
    // the last drain, which this empties.
    bool wait(int timeout_ms);
    // Empties the pipe; true when a signal had come.
    bool drain();

private:
    struct Caught {
        int signal = 0;
        struct sigaction previous {};
    };

    void restore();

    int read_fd_ = -1;
    int write_fd_ = -1;
    std::vector<Caught> caught_;
};

} // namespace halvex::platform::standin
