#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace halvex {

// A flag one thread sets and another waits on with a time limit; setting it ends a wait at once.
class StopFlag {
public:
    void set() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        changed_.notify_all();
    }

    bool is_set() const {
        std::lock_guard lock(mutex_);
        return set_;
    }

    // Waits up to `seconds`; true when the flag is set.
    bool wait_for(double seconds) const {
        std::unique_lock lock(mutex_);
        if (seconds > 0) {
            changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                              [this] { return set_; });
        }
        return set_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

} // namespace halvex
