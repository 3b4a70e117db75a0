#include "platform/standin/signal_pipe.hpp"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdexcept>
#include <thread>

namespace halvex::platform::standin {
namespace {

using Handler = void (*)(int);

Handler handler_of(int signal) {
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

TEST(SignalPipe, EachCaughtSignalWakesTheWaitAndTheHandlingComesBack) {
    const Handler int_before = handler_of(SIGINT);
    const Handler term_before = handler_of(SIGTERM);
    {
        SignalPipe pipe{SIGINT, SIGTERM};
        EXPECT_FALSE(pipe.wait(0));
        for (const int signal : {SIGTERM, SIGINT}) {
            ASSERT_EQ(::raise(signal), 0) << signal; // either would end the test program
            EXPECT_TRUE(pipe.wait(5000)) << signal;
            EXPECT_FALSE(pipe.wait(0)) << signal; // drained by the wait
        }
        ASSERT_EQ(::raise(SIGINT), 0);
        ASSERT_EQ(::raise(SIGINT), 0);
        EXPECT_TRUE(pipe.drain());
        EXPECT_FALSE(pipe.drain());
    }
    EXPECT_EQ(handler_of(SIGINT), int_before);
    EXPECT_EQ(handler_of(SIGTERM), term_before);
}

TEST(SignalPipe, ASignalArrivingOnTheWaitingThreadEndsTheWaitAsCaught) {
    SignalPipe pipe{SIGINT};
    const pthread_t waiter = ::pthread_self();
    std::thread sender([waiter] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::pthread_kill(waiter, SIGINT); // the handler runs on the waiter, inside its poll
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(pipe.wait(5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    sender.join();
}

TEST(SignalPipe, ASignalThatCannotBeCaughtLeavesEveryHandlingAsItWas) {
    const Handler before = handler_of(SIGINT);
    // SIGKILL cannot be caught: SIGINT, caught first, must be given back.
    EXPECT_THROW((SignalPipe{SIGINT, SIGKILL}), std::runtime_error);
    EXPECT_EQ(handler_of(SIGINT), before);
    // And a later pipe works as if none had failed.
    SignalPipe pipe{SIGINT};
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_TRUE(pipe.wait(5000));
}

} // namespace
} // namespace halvex::platform::standin
