// window_probe.exe close|end-session: acts on the top-level window titled "Halvex" as Windows
// would: "close" posts WM_CLOSE (the title bar's close button), "end-session" sends the
// messages of a user's logoff (WM_QUERYENDSESSION, then WM_ENDSESSION). Exits 1 when there is no
// such window. Compiled with mingw-w64 by the Windows tests and run under Wine.
#include <cstdio>
#include <cwchar>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: window_probe.exe close|end-session\n", stderr);
        return 2;
    }
    const HWND window = ::FindWindowW(nullptr, L"Halvex");
    if (window == nullptr) {
        std::fputs("no window titled Halvex\n", stderr);
        return 1;
    }
    if (std::wcscmp(argv[1], L"close") == 0) {
        return ::PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
    }
    if (std::wcscmp(argv[1], L"end-session") == 0) {
        DWORD_PTR answer = 0;
        ::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                              5000, &answer);
        ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                              5000, &answer);
        return 0;
    }
    std::fputs("usage: window_probe.exe close|end-session\n", stderr);
    return 2;
}
