#include "platform/named_mutex.hpp"

#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide_text.hpp"

namespace halvex::platform {

struct NamedMutex::Impl {
    win32::UniqueHandle handle;
};

NamedMutex::NamedMutex(std::unique_ptr<Impl> impl, bool already_exists)
    : impl_(std::move(impl)), already_exists_(already_exists) {}
NamedMutex::NamedMutex(NamedMutex&&) noexcept = default;
NamedMutex& NamedMutex::operator=(NamedMutex&&) noexcept = default;
NamedMutex::~NamedMutex() = default;

Result<NamedMutex> create_named_mutex(const std::string& name) {
    // An empty name would create an unnamed mutex that no second instance could ever see.
    if (name.empty()) {
        return Failure{win_error::INVALID_PARAMETER};
    }
    const std::wstring wide_name = win32::to_wide(name);
    const HANDLE handle = ::CreateMutexW(nullptr, FALSE, wide_name.c_str());
    // Read at once: nothing may run between the call and its last error.
    const DWORD error = ::GetLastError();
    if (handle == nullptr) {
        return Failure{error};
    }
    auto impl = std::make_unique<NamedMutex::Impl>();
    impl->handle.reset(handle);
    return NamedMutex(std::move(impl), error == ERROR_ALREADY_EXISTS);
}

} // namespace halvex::platform
