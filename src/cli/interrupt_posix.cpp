#include "cli/interrupt.hpp"
#include "platform/standin/signal_pipe.hpp"
#include "platform/standin/unique_fd.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <unistd.h>

namespace halvex::cli {

// Ctrl+C, and what stands for the end of the console (SIGHUP: its terminal closed) and of the
// session (SIGTERM: a sign-out or a shutdown).
struct InterruptWatch::State {
    platform::standin::SignalPipe pipe{SIGINT, SIGHUP, SIGTERM};
};

// A pipe of its own: a byte written makes it readable until `wait` empties it.
struct InterruptWatch::Wake {
    platform::standin::UniqueFd read_end;
    platform::standin::UniqueFd write_end;

    Wake() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            throw std::runtime_error("cannot make the wake-up pipe");
        }
        read_end = platform::standin::UniqueFd(fds[0]);
        write_end = platform::standin::UniqueFd(fds[1]);
    }

    void ring() const {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(write_end.get(), &byte, 1); // full: rung
    }
    void drain() const {
        char buffer[16];
        while (::read(read_end.get(), buffer, sizeof buffer) > 0) {
        }
    }
};

InterruptWatch::InterruptWatch()
    : state_(std::make_unique<State>()), wake_(std::make_shared<Wake>()) {}

InterruptWatch::~InterruptWatch() = default;

bool InterruptWatch::wait(double seconds) {
    if (!interrupted_) {
        interrupted_ = state_->pipe.wait(seconds > 0 ? static_cast<int>(seconds * 1000.0) : 0);
    }
    return interrupted_;
}

bool InterruptWatch::wait() {
    if (!interrupted_) {
        pollfd watched[2] = {{state_->pipe.read_fd(), POLLIN, 0},
                             {wake_->read_end.get(), POLLIN, 0}};
        while (::poll(watched, 2, -1) < 0 && errno == EINTR) {
            // The signal's byte is in its pipe: the next poll sees it.
        }
        wake_->drain();
        interrupted_ = state_->pipe.drain();
    }
    return interrupted_;
}

std::function<void()> InterruptWatch::waker() const {
    return [wake = wake_] { wake->ring(); };
}

void accept_ctrl_c() {}

void set_current_thread_name(const char* name) {
    // Linux refuses names longer than 15 characters; the result is ignored and the old name stays.
    pthread_setname_np(pthread_self(), name);
}

} // namespace halvex::cli
