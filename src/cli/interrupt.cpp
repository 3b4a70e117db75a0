/*
 * Turns SIGINT into a readable pipe: the handler writes a byte to the descriptor in g_write_fd,
 * and wait polls the other end. The byte stays in the pipe until read, so an interrupt between two
 * waits is found by the next one.
 */
#include "cli/interrupt.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace halvex::cli {
namespace {

std::atomic<int> g_write_fd{-1};
// A handler can interrupt the very thread that is using the atomic; a lock inside it could then
// deadlock.
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_interrupt(int) {
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const int fd = g_write_fd.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

InterruptWatch::InterruptWatch() {
    int fds[2];
    // Close-on-exec: a client launched meanwhile must not inherit the pipe.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot create the interrupt pipe");
    }
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    g_write_fd = write_fd_;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, &previous_) != 0) {
        g_write_fd = -1;
        ::close(read_fd_);
        ::close(write_fd_);
        throw std::runtime_error("cannot handle the interrupt signal");
    }
}

InterruptWatch::~InterruptWatch() {
    ::sigaction(SIGINT, &previous_, nullptr);
    // Cleared only after the old handling is back, and before the descriptor number is freed for
    // reuse.
    g_write_fd = -1;
    ::close(read_fd_);
    ::close(write_fd_);
}

bool InterruptWatch::wait(double seconds) {
    if (interrupted_) {
        return true;
    }
    pollfd p{read_fd_, POLLIN, 0};
    // 0.25 s becomes 250 ms; zero or less only checks without blocking.
    const int timeout_ms = seconds > 0 ? static_cast<int>(seconds * 1000.0) : 0;
    if (::poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN) != 0) {
        char buffer[16];
        while (::read(read_fd_, buffer, sizeof buffer) > 0) {
        }
        interrupted_ = true;
    }
    return interrupted_;
}

} // namespace halvex::cli
