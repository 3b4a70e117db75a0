/*
 * Carries SIGINT and SIGTERM from the signal handler into the Qt event loop through a pipe. The
 * handler writes a byte to the descriptor in g_write_fd, the notifier wakes on the read end, and
 * its slot drains the pipe and emits requested(). The constructor has the pipe and notifier ready
 * before it installs the handlers, and the destructor puts the previous handlers back before State
 * closes the pipe. g_write_fd is shared by the whole process, so it serves one QuitSignal at a
 * time.
 */
#include "app/quit_signal.hpp"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace halvex::app {
namespace {

std::atomic<int> g_write_fd{-1};
// A lock taken inside the handler could deadlock with the very thread it interrupted.
static_assert(std::atomic<int>::is_always_lock_free);

// Writing one byte into a pipe is all a signal handler may safely do.
extern "C" void on_quit_signal(int) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const int fd = g_write_fd.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

constexpr int SIGNALS[] = {SIGINT, SIGTERM};

} // namespace

struct QuitSignal::State {
    int read_fd = -1;
    int write_fd = -1;
    // Same order as SIGNALS, so one index serves both arrays.
    struct sigaction previous[2]{};
    QSocketNotifier* notifier = nullptr;

    ~State() {
        if (read_fd >= 0) {
            ::close(read_fd);
        }
        if (write_fd >= 0) {
            ::close(write_fd);
        }
    }
};

QuitSignal::QuitSignal(QObject* parent) : QObject(parent), state_(std::make_unique<State>()) {
    int fds[2];
    // Close-on-exec: a client launched meanwhile must not inherit the pipe.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return; // the default handling (ending the process) stays
    }
    state_->read_fd = fds[0];
    state_->write_fd = fds[1];
    g_write_fd = state_->write_fd;
    state_->notifier = new QSocketNotifier(state_->read_fd, QSocketNotifier::Read, this);
    connect(state_->notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // The read end does not block, so the loop ends when the pipe is empty; signals that piled
        // up give one requested().
        while (::read(state_->read_fd, buffer, sizeof buffer) > 0) {
        }
        emit requested();
    });
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(SIGNALS); ++i) {
        ::sigaction(SIGNALS[i], &action, &state_->previous[i]);
    }
}

QuitSignal::~QuitSignal() {
    if (state_->write_fd >= 0) {
        for (std::size_t i = 0; i < std::size(SIGNALS); ++i) {
            ::sigaction(SIGNALS[i], &state_->previous[i], nullptr);
        }
        g_write_fd = -1;
    }
}

} // namespace halvex::app
