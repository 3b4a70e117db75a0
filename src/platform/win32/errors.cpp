/*
 * Turns an error code into a message from the Windows system table, trying one language after
 * another and ending with a text that holds the number, so the caller gets a string for an unknown
 * code too.
 */
#include "platform/result.hpp"
#include "platform/win32/wide_text.hpp"
#include "platform/win32/windows_api.hpp"

#include <memory>

namespace halvex::platform {
namespace {

struct LocalFreeDeleter {
    void operator()(wchar_t* buffer) const { ::LocalFree(buffer); }
};

std::optional<std::string> system_text(ErrorCode code, DWORD language) {
    wchar_t* raw = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function stores a pointer to memory it allocates,
    // hence the address of raw behind the cast and LocalFree as the release. Placeholders such as
    // %1 stay as text, since no arguments are passed.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, language, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalFreeDeleter> owner(raw);
    if (length == 0 || raw == nullptr) {
        return std::nullopt;
    }
    std::wstring_view text(raw, length);
    // System messages usually end in a line break: "Access is denied.\r\n" loses its last two
    // characters.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.remove_suffix(1);
    }
    return win32::to_utf8(text);
}

} // namespace

std::string format_error(ErrorCode code) {
    // English first, as every other log line; the user's language when English is not installed.
    if (auto text = system_text(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US))) {
        return *text;
    }
    // Language 0 leaves the choice to Windows' own search order.
    if (auto text = system_text(code, 0)) {
        return *text;
    }
    return "Unknown error (" + std::to_string(code) + ").";
}

} // namespace halvex::platform
