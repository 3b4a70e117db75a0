#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace halvex::test {

// Polls with a small period until the condition holds or the time limit has passed; for
// synchronising with other processes only, never for measuring them.
inline bool eventually(const std::function<bool()>& condition, double timeout_s = 30.0) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(timeout_s * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

} // namespace halvex::test
