// file_holder.exe FILE READY [guarded]: opens FILE sharing only reading, as a program that has
// it in use, creates READY, and keeps it open for 120 s or until it is ended. A copy named
// Halvex.exe also stands for a Halvex that does not answer the request to quit; guarded, for
// one run as administrator, which a standard user may wait for but neither close nor end.
// Compiled with mingw-w64 by the installer test and run under Wine.
#include <aclapi.h>
#include <cstdio>
#include <cwchar>
#include <windows.h>

namespace {

// Everyone may only wait for this process and read its name.
bool guard_this_process() {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0,
                                    &everyone)) {
        return false;
    }
    alignas(DWORD) unsigned char buffer[256] = {};
    auto* acl = reinterpret_cast<PACL>(buffer);
    const bool guarded =
        ::InitializeAcl(acl, sizeof buffer, ACL_REVISION) &&
        ::AddAccessAllowedAce(acl, ACL_REVISION, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                              everyone) &&
        ::SetSecurityInfo(::GetCurrentProcess(), SE_KERNEL_OBJECT,
                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                          nullptr, acl, nullptr) == ERROR_SUCCESS;
    ::FreeSid(everyone);
    return guarded;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const bool guarded = argc == 4 && std::wcscmp(argv[3], L"guarded") == 0;
    if (argc != 3 && !guarded) {
        std::fputs("usage: file_holder.exe FILE READY [guarded]\n", stderr);
        return 2;
    }
    if (guarded && !guard_this_process()) {
        std::fprintf(stderr, "cannot guard this process: error %lu\n", ::GetLastError());
        return 1;
    }
    const HANDLE held = ::CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open the file: error %lu\n", ::GetLastError());
        return 1;
    }
    const HANDLE ready = ::CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready != INVALID_HANDLE_VALUE) {
        ::CloseHandle(ready);
    }
    ::Sleep(120000);
    ::CloseHandle(held);
    return 0;
}
