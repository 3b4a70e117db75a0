/*
 * Delivers SIGINT to wait through a pipe whose two ends are owned by State. The handler can reach
 * no object, so the write end is published in g_write_fd for as long as the watch exists. Once
 * wait has read a byte, interrupted_ stays true and later calls return at once.
 */
#include "cli/interrupt.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <unistd.h>

namespace halvex::cli {
namespace {

std::atomic<int> g_write_fd{-1};
// Needed because the handler may interrupt a thread in the middle of an access to the atomic.
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_interrupt(int) {
    const int saved = errno;
    const int fd = g_write_fd.load();
    if (fd >= 0) {
        const char byte = 1;
        // The pipe is non-blocking, so a full one makes this fail instead of hanging the handler;
        // the bytes already in it still wake the poll, and the result can be ignored.
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

struct InterruptWatch::State {
    int read_fd = -1;
    int write_fd = -1;
    struct sigaction previous {};

    // Also runs when the constructor throws, since state_ is complete by then while
    // ~InterruptWatch is not called; -1 marks an end that was never opened.
    ~State() {
        if (read_fd >= 0) {
            ::close(read_fd);
        }
        if (write_fd >= 0) {
            ::close(write_fd);
        }
    }
};

InterruptWatch::InterruptWatch() : state_(std::make_unique<State>()) {
    int fds[2];
    // Close-on-exec: a client launched meanwhile must not inherit the pipe.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot create the interrupt pipe");
    }
    state_->read_fd = fds[0];
    state_->write_fd = fds[1];
    // Published before the handler is installed, so the first signal already finds it.
    g_write_fd = state_->write_fd;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, &state_->previous) != 0) {
        g_write_fd = -1;
        throw std::runtime_error("cannot handle the interrupt signal");
    }
}

InterruptWatch::~InterruptWatch() {
    ::sigaction(SIGINT, &state_->previous, nullptr);
    // The pipe closes after this body, when state_ is destroyed.
    g_write_fd = -1;
}

bool InterruptWatch::wait(double seconds) {
    if (interrupted_) {
        return true;
    }
    pollfd p{state_->read_fd, POLLIN, 0};
    const int timeout_ms = seconds > 0 ? static_cast<int>(seconds * 1000.0) : 0;
    if (::poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN) != 0) {
        char buffer[16];
        // Drains every queued byte; the empty non-blocking pipe ends the loop with an error
        // return.
        while (::read(state_->read_fd, buffer, sizeof buffer) > 0) {
        }
        interrupted_ = true;
    }
    return interrupted_;
}

void set_current_thread_name(const char* name) {
    // Linux refuses names longer than 15 characters; the result is ignored and the old name stays.
    pthread_setname_np(pthread_self(), name);
}

} // namespace halvex::cli
