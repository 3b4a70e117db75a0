#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace halvex::platform {

// A Windows system error code (what GetLastError or an LSTATUS carries); 0 is success.
using ErrorCode = std::uint32_t;

// The codes callers tell apart. Named without the ERROR_ prefix so that they never meet the
// macros of the Windows headers.
namespace win_error {
inline constexpr ErrorCode SUCCESS = 0;
inline constexpr ErrorCode FILE_NOT_FOUND = 2;
inline constexpr ErrorCode ACCESS_DENIED = 5;
inline constexpr ErrorCode INVALID_HANDLE = 6;
inline constexpr ErrorCode GEN_FAILURE = 31;
inline constexpr ErrorCode SHARING_VIOLATION = 32;
inline constexpr ErrorCode LOCK_VIOLATION = 33;
inline constexpr ErrorCode INVALID_PARAMETER = 87;
inline constexpr ErrorCode ALREADY_EXISTS = 183;
inline constexpr ErrorCode BAD_EXE_FORMAT = 193;
inline constexpr ErrorCode MORE_DATA = 234;
inline constexpr ErrorCode DIRECTORY = 267; // ERROR_DIRECTORY: not a usable folder
inline constexpr ErrorCode NO_MORE_ITEMS = 259;
inline constexpr ErrorCode KEY_DELETED = 1018;
inline constexpr ErrorCode NOT_FOUND = 1168;
inline constexpr ErrorCode FILE_CORRUPT = 1392;
inline constexpr ErrorCode INVALID_WINDOW_HANDLE = 1400;
inline constexpr ErrorCode RPC_INVALID_BOUND = 1734;
inline constexpr ErrorCode INVALID_OPERATION = 4317;
// The resolver's answers (WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY).
inline constexpr ErrorCode NAME_NOT_FOUND = 11001;
inline constexpr ErrorCode NAME_TRY_AGAIN = 11002;
inline constexpr ErrorCode NAME_NO_RECOVERY = 11003;
inline constexpr ErrorCode EVT_INVALID_QUERY = 15001;
inline constexpr ErrorCode EVT_CHANNEL_NOT_FOUND = 15007;
// The log was cleared or rolled over under an open result set: release it and query again.
inline constexpr ErrorCode EVT_QUERY_RESULT_STALE = 15011;
inline constexpr ErrorCode EVT_QUERY_RESULT_STALE_INVALID = 15012;
} // namespace win_error

// The system's text for an error code, as FormatMessage gives it (no trailing line break).
std::string format_error(ErrorCode code);

// Marks a failed call: `return Failure{win_error::NOT_FOUND};`.
struct Failure {
    ErrorCode code;
};

// Raised by Result::value() on a failed result; carries the code and the system's text.
class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(ErrorCode code) : std::runtime_error(format_error(code)), code_(code) {}
    ErrorCode code() const { return code_; }

private:
    ErrorCode code_;
};

// The outcome of a call that yields a value or fails with an error code, like a Windows call
// that returns a handle or NULL and GetLastError.
template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Failure failure) : error_(failure.code == 0 ? win_error::GEN_FAILURE : failure.code) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    // 0 when the call succeeded.
    ErrorCode error() const { return error_; }

    T& value() & { return checked(); }
    const T& value() const& { return const_cast<Result*>(this)->checked(); }
    // By value, so that a temporary result can be iterated safely.
    T value() && { return std::move(checked()); }

private:
    T& checked() {
        if (!value_) {
            throw PlatformError(error_);
        }
        return *value_;
    }

    std::optional<T> value_;
    ErrorCode error_ = win_error::SUCCESS;
};

} // namespace halvex::platform
