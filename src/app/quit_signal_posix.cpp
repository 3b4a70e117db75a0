/*
 * Routes SIGINT and SIGTERM through a pipe watched by a socket notifier, so that requested() is
 * emitted from the event loop and not inside a signal handler.
 */
#include "app/quit_signal.hpp"
#include "platform/standin/signal_pipe.hpp"

#include <QSocketNotifier>
#include <csignal>
#include <optional>
#include <stdexcept>

namespace halvex::app {

struct QuitSignal::State {
    std::optional<platform::standin::SignalPipe> pipe;
};

QuitSignal::QuitSignal(QObject* parent) : QObject(parent), state_(std::make_unique<State>()) {
    try {
        state_->pipe.emplace({SIGINT, SIGTERM});
    } catch (const std::runtime_error&) {
        return; // the default handling (ending the process) stays
    }
    auto* notifier = new QSocketNotifier(state_->pipe->read_fd(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        // Emptied on each activation, because the notifier fires again for as long as unread bytes
        // remain.
        state_->pipe->drain();
        Q_EMIT requested();
    });
}

QuitSignal::~QuitSignal() = default;

} // namespace halvex::app
