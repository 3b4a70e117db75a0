#include "cli/interrupt.hpp"

#include <csignal>
#include <gtest/gtest.h>
#include <thread>

namespace halvex::cli {
namespace {

TEST(InterruptWatch, CatchesCtrlCAndRestoresThePreviousHandling) {
    struct sigaction before {};
    ::sigaction(SIGINT, nullptr, &before);
    {
        InterruptWatch watch;
        EXPECT_FALSE(watch.wait(0.0));
        ASSERT_EQ(::raise(SIGINT), 0); // would end the test program without the watch
        EXPECT_TRUE(watch.wait(5.0));
        EXPECT_TRUE(watch.wait(0.0)); // an interrupt stays noticed
    }
    struct sigaction after {};
    ::sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(InterruptWatch, AWakerEndsTheUntimedWaitWithoutAnInterrupt) {
    std::function<void()> wake;
    {
        InterruptWatch watch;
        wake = watch.waker();
        std::thread worker([&wake] { wake(); });
        EXPECT_FALSE(watch.wait()); // returns, and tells it was no Ctrl+C
        worker.join();
        ASSERT_EQ(::raise(SIGINT), 0);
        EXPECT_TRUE(watch.wait());
    }
    wake(); // a worker that ends after the watch harms nothing
}

} // namespace
} // namespace halvex::cli
