// pipe_impostor.exe REPORT READY: another program that creates the desktop's local server pipe
// first ("Halvex-<user>-<session>", the name the installer's helper opens), creates READY, takes
// one client and writes to REPORT how many bytes it sent. (How far the client lets itself be
// impersonated cannot be seen under Wine, which gives a pipe's server the client's token at the
// impersonation level whatever the client asked for.) Compiled with mingw-w64 by the installer
// test and run under Wine.
#include <cstdio>
#include <string>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fputs("usage: pipe_impostor.exe REPORT READY\n", stderr);
        return 2;
    }
    wchar_t user[257] = {};
    DWORD size = 257;
    DWORD session = 0;
    if (!::GetUserNameW(user, &size) ||
        !::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) {
        return 1;
    }
    const std::wstring name =
        L"\\\\.\\pipe\\Halvex-" + std::wstring(user) + L"-" + std::to_wstring(session);
    const HANDLE pipe = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 64, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot create the pipe: error %lu\n", ::GetLastError());
        return 1;
    }
    const HANDLE ready = ::CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready != INVALID_HANDLE_VALUE) {
        ::CloseHandle(ready);
    }
    if (!::ConnectNamedPipe(pipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) {
        return 1;
    }
    char buffer[64];
    DWORD total = 0;
    DWORD read = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        total += read;
    }
    FILE* report = _wfopen(argv[1], L"w");
    if (report == nullptr) {
        return 1;
    }
    std::fprintf(report, "bytes %lu\n", total);
    std::fclose(report);
    ::CloseHandle(pipe);
    return 0;
}
