#pragma once

#include <functional>
#include <vector>

namespace halvex {

// Waiting time before the next fallback attempt after a failed one.
class RetryPolicy {
public:
    // Draws a number uniformly from [low, high].
    using Random = std::function<double(double low, double high)>;

    // Validates the fields; throws std::invalid_argument with the field's rule.
    // Without `rng` the policy gets its own generator with an unpredictable seed.
    explicit RetryPolicy(std::vector<double> delays = {5, 10, 20, 30, 60}, double max_delay = 60.0,
                         double jitter = 0.1, Random rng = {});

    // A generator seeded with `seed`, for repeatable delays.
    static Random seeded(unsigned long long seed);

    // Seconds to wait after the failure with this 0-based index; never below one second.
    double delay(int failure_index);

    const std::vector<double>& delays() const { return delays_; }
    double max_delay() const { return max_delay_; }
    double jitter() const { return jitter_; }

    // The random source takes no part in comparing policies.
    bool operator==(const RetryPolicy& other) const {
        return delays_ == other.delays_ && max_delay_ == other.max_delay_ &&
               jitter_ == other.jitter_;
    }

private:
    std::vector<double> delays_;
    double max_delay_;
    double jitter_;
    Random rng_;
};

} // namespace halvex
