#pragma once

#include "platform/win32/windows_api.hpp"

#include <utility>

// Owns a kernel object handle (a process, a mutex, a snapshot) and closes it once.
namespace halvex::platform::win32 {

class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(valid(handle) ? handle : nullptr) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.handle_, nullptr));
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

    void reset(HANDLE handle = nullptr) {
        if (handle_ != nullptr) {
            ::CloseHandle(handle_);
        }
        handle_ = valid(handle) ? handle : nullptr;
    }

    // Gives up ownership without closing, for a new owner (a C runtime descriptor).
    HANDLE release() { return std::exchange(handle_, nullptr); }

private:
    // Some calls fail with NULL, others with INVALID_HANDLE_VALUE; neither is owned.
    static bool valid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

    HANDLE handle_ = nullptr;
};

} // namespace halvex::platform::win32
