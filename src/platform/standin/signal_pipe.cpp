#include "platform/standin/signal_pipe.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace halvex::platform::standin {
namespace {

std::atomic<int> g_write_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_signal(int) {
    const int saved = errno;
    const int fd = g_write_fd.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

SignalPipe::SignalPipe(std::initializer_list<int> numbers) {
    int fds[2];
    // Close-on-exec: a client launched meanwhile must not inherit the pipe. Non-blocking: a
    // handler never waits on a full pipe, and a drain stops when it is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot create the signal pipe");
    }
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    g_write_fd = write_fd_;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : numbers) {
        Caught caught{signal, {}};
        if (::sigaction(signal, &action, &caught.previous) != 0) {
            restore();
            throw std::runtime_error("cannot catch signal " + std::to_string(signal));
        }
        caught_.push_back(caught);
    }
}

SignalPipe::~SignalPipe() {
    restore();
}

void SignalPipe::restore() {
    for (auto it = caught_.rbegin(); it != caught_.rend(); ++it) {
        ::sigaction(it->signal, &it->previous, nullptr);
    }
    caught_.clear();
    // Only this instance's pipe is forgotten; the handlers are already gone.
    int mine = write_fd_;
    g_write_fd.compare_exchange_strong(mine, -1);
    if (read_fd_ >= 0) {
        ::close(read_fd_);
        read_fd_ = -1;
    }
    if (write_fd_ >= 0) {
        ::close(write_fd_);
        write_fd_ = -1;
    }
}

bool SignalPipe::wait(int timeout_ms) {
    pollfd p{read_fd_, POLLIN, 0};
    // A signal that lands on this thread ends the poll early (EINTR, whatever SA_RESTART says),
    // with its byte already written: the pipe, not poll's answer, tells whether one came.
    ::poll(&p, 1, timeout_ms > 0 ? timeout_ms : 0);
    return drain();
}

bool SignalPipe::drain() {
    bool came = false;
    char buffer[16];
    while (::read(read_fd_, buffer, sizeof buffer) > 0) {
        came = true;
    }
    return came;
}

} // namespace halvex::platform::standin
