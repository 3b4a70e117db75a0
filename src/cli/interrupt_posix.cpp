#include "cli/interrupt.hpp"
#include "platform/standin/signal_pipe.hpp"

#include <csignal>
#include <pthread.h>

namespace halvex::cli {

struct InterruptWatch::State {
    platform::standin::SignalPipe pipe{SIGINT};
};

InterruptWatch::InterruptWatch() : state_(std::make_unique<State>()) {}

InterruptWatch::~InterruptWatch() = default;

bool InterruptWatch::wait(double seconds) {
    if (!interrupted_) {
        interrupted_ = state_->pipe.wait(seconds > 0 ? static_cast<int>(seconds * 1000.0) : 0);
    }
    return interrupted_;
}

void set_current_thread_name(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

} // namespace halvex::cli
