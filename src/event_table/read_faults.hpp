#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace halvex::event_table {

// What Windows' log sometimes does to a reader in the field, on a test's request: end a result
// set with ERROR_INVALID_OPERATION (4317) and nothing returned where ERROR_NO_MORE_ITEMS is
// documented, fail with it part-way, once a result set has handed out so many records, and
// refuse a large batch with RPC_S_INVALID_BOUND (1734).
struct ReadFaults {
    bool end_with_invalid_operation = false;
    std::optional<std::size_t> invalid_operation_after;
    std::optional<std::size_t> max_batch;

    bool operator==(const ReadFaults&) const = default;
};

inline constexpr std::uint32_t INVALID_OPERATION = 4317;
inline constexpr std::uint32_t RPC_INVALID_BOUND = 1734;
inline constexpr std::uint32_t NO_MORE_ITEMS = 259;

// The error a request for `count` records fails with before anything is read, if any.
inline std::optional<std::uint32_t> refusal(const ReadFaults& faults, std::size_t count) {
    if (faults.max_batch && count > *faults.max_batch) {
        return RPC_INVALID_BOUND;
    }
    return std::nullopt;
}

// How many records the next request of a result set that handed out `handed_out` may get;
// 0 means it fails with INVALID_OPERATION.
inline std::size_t allowed(const ReadFaults& faults, std::size_t handed_out, std::size_t count) {
    if (!faults.invalid_operation_after) {
        return count;
    }
    const std::size_t left = handed_out < *faults.invalid_operation_after
                                 ? *faults.invalid_operation_after - handed_out
                                 : 0;
    return left < count ? left : count;
}

// The error that tells a reader the result set is finished.
inline std::uint32_t end_of_results(const ReadFaults& faults) {
    return faults.end_with_invalid_operation ? INVALID_OPERATION : NO_MORE_ITEMS;
}

} // namespace halvex::event_table
