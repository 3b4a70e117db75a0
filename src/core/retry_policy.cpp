#include "core/retry_policy.hpp"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace halvex {

RetryPolicy::Random RetryPolicy::seeded(unsigned long long seed) {
    // The engine lives inside the function object, so a copied policy carries its own generator
    // and two copies used on different threads share no state.
    return [engine = std::mt19937_64(seed)](double low, double high) mutable {
        return std::uniform_real_distribution<double>(low, high)(engine);
    };
}

RetryPolicy::RetryPolicy(std::vector<double> delays, double max_delay, double jitter, Random rng)
    : delays_(std::move(delays)), max_delay_(max_delay), jitter_(jitter), rng_(std::move(rng)) {
    // Negated comparisons so that NaN fails each check.
    if (delays_.empty() ||
        std::any_of(delays_.begin(), delays_.end(), [](double d) { return !(d > 0); })) {
        throw std::invalid_argument("retry delays must be a non-empty list of positive numbers");
    }
    if (!(max_delay_ > 0)) {
        throw std::invalid_argument("max_delay must be positive");
    }
    if (!(jitter_ >= 0 && jitter_ < 1)) {
        throw std::invalid_argument("jitter must be in [0, 1)");
    }
    if (!rng_) {
        rng_ = seeded(std::random_device{}());
    }
}

double RetryPolicy::delay(int failure_index) {
    const auto last = static_cast<int>(delays_.size()) - 1;
    const auto index = std::clamp(failure_index, 0, last);
    double base = std::min(delays_[static_cast<std::size_t>(index)], max_delay_);
    if (jitter_ != 0) {
        base *= 1.0 + rng_(-jitter_, jitter_);
    }
    return std::max(1.0, base);
}

} // namespace halvex
