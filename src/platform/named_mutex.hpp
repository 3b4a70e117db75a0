#pragma once

#include "platform/result.hpp"

#include <memory>
#include <string>

// A named mutex of the user's session, shaped like CreateMutexW(NULL, FALSE, name) followed by
// GetLastError() == ERROR_ALREADY_EXISTS.
namespace halvex::platform {

class NamedMutex {
public:
    struct Impl;
    NamedMutex(std::unique_ptr<Impl> impl, bool already_exists);
    NamedMutex(NamedMutex&&) noexcept;
    NamedMutex& operator=(NamedMutex&&) noexcept;
    // Closes the handle; the name is free again once every handle to it is closed.
    ~NamedMutex();

    // True when the name was held already (the call's last error was ALREADY_EXISTS).
    bool already_exists() const { return already_exists_; }

private:
    std::unique_ptr<Impl> impl_;
    bool already_exists_ = false;
};

Result<NamedMutex> create_named_mutex(const std::string& name);

} // namespace halvex::platform
