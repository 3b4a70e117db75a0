#include "platform/credentials.hpp"

#include "platform/win32/wide_text.hpp"
#include "platform/win32/windows_api.hpp"

#include <memory>
#include <wincred.h>

namespace halvex::platform {
namespace {

struct CredFreeDeleter {
    void operator()(CREDENTIALW* credential) const { ::CredFree(credential); }
};

} // namespace

ErrorCode cred_read(const std::string& target, std::uint32_t type) {
    const std::wstring wide_target = win32::to_wide(target);
    CREDENTIALW* raw = nullptr;
    if (!::CredReadW(wide_target.c_str(), type, 0, &raw)) {
        return ::GetLastError();
    }
    // Existence is all that is asked: the record, secret included, is freed unread.
    const std::unique_ptr<CREDENTIALW, CredFreeDeleter> owner(raw);
    return win_error::SUCCESS;
}

} // namespace halvex::platform
