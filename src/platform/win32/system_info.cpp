#include "platform/system_info.hpp"

#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide_text.hpp"
#include "platform/win32/windows_api.hpp"

#include <shobjidl.h>
#include <userenv.h>
#include <vector>

namespace halvex::platform {
namespace {

// Returns empty text for a variable that is unset, empty or still too long after four attempts, so
// callers can't tell these apart.
std::wstring wide_environment_variable(const wchar_t* name) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length =
            ::GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        // On success the length leaves out the terminator, so it is below the buffer size. With
        // 260 slots, 259 characters fit, while 260 characters return 261 and lead to a retry.
        if (length < buffer.size()) {
            return std::wstring(buffer.data(), length);
        }
        buffer.resize(length); // the size needed, terminator included
    }
    return {};
}

} // namespace

std::optional<std::string> environment_variable(std::string_view name) {
    const std::wstring value = wide_environment_variable(win32::to_wide(name).c_str());
    if (value.empty()) {
        return std::nullopt;
    }
    return win32::to_utf8(value);
}

std::string windows_directory() {
    // The environment comes first; the API is asked only when SystemRoot gives nothing.
    const std::wstring from_environment = wide_environment_variable(L"SystemRoot");
    if (!from_environment.empty()) {
        return win32::to_utf8(from_environment);
    }
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const UINT length = ::GetWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
        if (length == 0) {
            break;
        }
        if (length < buffer.size()) {
            return win32::to_utf8(std::wstring_view(buffer.data(), length));
        }
        buffer.resize(length);
    }
    return "C:\\Windows";
}

std::optional<std::string> user_profile_directory() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return std::nullopt;
    }
    const win32::UniqueHandle owned(token);
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        if (::GetUserProfileDirectoryW(owned.get(), buffer.data(), &size)) {
            const std::wstring_view folder(buffer.data());
            return folder.empty() ? std::nullopt : std::optional(win32::to_utf8(folder));
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return std::nullopt;
        }
        buffer.resize(size); // the size needed, terminator included
    }
    return std::nullopt;
}

Result<std::string> get_user_name() {
    std::vector<wchar_t> buffer(257); // UNLEN + 1
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        if (::GetUserNameW(buffer.data(), &size)) {
            // The size counts the terminator.
            return win32::to_utf8(std::wstring_view(buffer.data(), size > 0 ? size - 1 : 0));
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER) {
            return Failure{error};
        }
        // The failed call has put the required size into size.
        buffer.resize(size);
    }
    return Failure{win_error::MORE_DATA};
}

ErrorCode set_app_user_model_id(const std::string& app_id) {
    if (app_id.empty()) {
        return win_error::INVALID_PARAMETER;
    }
    const HRESULT result =
        ::SetCurrentProcessExplicitAppUserModelID(win32::to_wide(app_id).c_str());
    if (SUCCEEDED(result)) {
        return win_error::SUCCESS;
    }
    // A Win32 code wrapped in an HRESULT is unwrapped; any other HRESULT is passed as it is,
    // which FormatMessage also knows.
    if (HRESULT_FACILITY(result) == FACILITY_WIN32) {
        // For example, 0x80070005 has the Win32 facility and becomes 5, ERROR_ACCESS_DENIED.
        return static_cast<ErrorCode>(HRESULT_CODE(result));
    }
    return static_cast<ErrorCode>(result);
}

} // namespace halvex::platform
