// file_holder.exe FILE READY: opens FILE sharing only reading, as a program that has it in use,
// creates READY, and keeps it open for 120 s or until it is ended. A copy named Halvex.exe also
// stands for a Halvex that does not answer the request to quit. Compiled with mingw-w64 by the
// installer test and run under Wine.
#include <cstdio>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fputs("usage: file_holder.exe FILE READY\n", stderr);
        return 2;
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
