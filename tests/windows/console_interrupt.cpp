// Starts `halvex.com monitor` in a process group of its own (CREATE_NEW_PROCESS_GROUP, as the
// installer's helper and `start /b` do), which hands it the inheritable "ignore Ctrl+C", and
// waits for it to end:
//   console_interrupt.exe HALVEX_COM OUTPUT_FILE
// The monitor's output goes to OUTPUT_FILE. Prints "ended N" with its exit code, or "still
// running" after 60 s (it is then ended).
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: console_interrupt HALVEX_COM OUTPUT_FILE\n");
        return 2;
    }
    const std::wstring program = argv[1];
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE out = ::CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        std::printf("cannot create the output file\n");
        return 2;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = out;
    std::wstring command = L"\"" + program + L"\" monitor";
    PROCESS_INFORMATION monitor{};
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                          CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &monitor)) {
        std::printf("cannot start the monitor: %lu\n", ::GetLastError());
        return 2;
    }
    ::CloseHandle(out);
    ::CloseHandle(monitor.hThread);
    if (::WaitForSingleObject(monitor.hProcess, 60'000) != WAIT_OBJECT_0) {
        std::printf("still running\n");
        ::TerminateProcess(monitor.hProcess, 1);
        ::WaitForSingleObject(monitor.hProcess, 10'000);
        return 1;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(monitor.hProcess, &code);
    std::printf("ended %lu\n", code);
    return 0;
}
