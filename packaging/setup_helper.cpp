// The installer's helper, for what NSIS cannot do by itself without plugins. It runs from the
// installer's temporary plugin folder (removed when the installer ends) and is never installed.
//
//   setup-helper.exe quit
//       Makes the running Halvex of this user's session end and waits for it. A desktop that
//       carries a version resource (every release from 0.3.0 on) is sent "quit" on its local
//       server; an earlier one, which may take any connection as a request for its window, is
//       closed through its windows as at a sign-out. A console monitor gets Ctrl+Break to its
//       own process group, and Ctrl+C when it is alone on its console. What has not ended in its
//       time is terminated: the history's journal (WAL) keeps it whole through an abrupt end.
//       Exits with the sum of STILL_DESKTOP and STILL_MONITOR for what still runs (it could not
//       be ended, e.g. it runs as administrator), plus DESKTOP_CLOSED when a desktop was running
//       and has ended (to be started again).
//   setup-helper.exe shortcut <link> <target> <app-id>
//       Writes the shortcut <link> to <target>, carrying the AppUserModelID <app-id>, so that a
//       pinned Halvex and the running one share one taskbar button. Exits 0 when written.
//   setup-helper.exe hidden <command line>
//       Starts <command line> (the rest of this one's, as it is) without a console window, not
//       waiting for it (the uninstaller's removal of itself). Exits 0 when started.
//
// Windows API only; built with mingw-w64 by scripts/package-windows.
#include <algorithm>
#include <cwctype>
#include <initguid.h>
#include <objbase.h>
#include <propkey.h>
#include <propvarutil.h>
#include <shobjidl.h>
#include <string>
#include <tlhelp32.h>
#include <utility>
#include <vector>
#include <windows.h>

namespace {

constexpr int STILL_DESKTOP = 1;
constexpr int STILL_MONITOR = 2;
constexpr int DESKTOP_CLOSED = 4;
constexpr int USAGE = 64;

// A desktop asked to quit stops its engine (a few seconds) before it ends.
constexpr DWORD QUIT_WAIT_MS = 20000;
// A desktop closed through its windows, and a monitor sent Ctrl+C, are ended after this.
constexpr DWORD CLOSE_WAIT_MS = 10000;
// After WM_CLOSE: an earlier release without a tray ends on it; one with a tray hides in it.
constexpr DWORD CLOSE_FIRST_MS = 1500;
constexpr DWORD TERMINATE_WAIT_MS = 5000;
// How long each window may take to answer a message of the end of the session.
constexpr UINT END_SESSION_ANSWER_MS = 3000;

class Handle {
public:
    explicit Handle(HANDLE handle = nullptr)
        : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle_ != nullptr) {
            ::CloseHandle(handle_);
        }
    }
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HANDLE handle_;
};

// Releases a COM interface once.
template <class T> class Com {
public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (pointer_ != nullptr) {
            pointer_->Release();
        }
    }
    T* operator->() const { return pointer_; }
    T** put() { return &pointer_; }
    void** put_void() { return reinterpret_cast<void**>(&pointer_); }

private:
    T* pointer_ = nullptr;
};

std::wstring lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

enum class Asked { NOT_ASKED, QUIT_MESSAGE, WINDOWS, CTRL_C };

struct Running {
    DWORD pid = 0;
    bool desktop = false;
    Handle process;
    Asked asked = Asked::NOT_ASKED;
};

// The process opened to be waited for and, failing that, terminated; with less when it denies
// that (a process run as administrator grants a standard user little more than waiting).
Handle open_process(DWORD pid) {
    constexpr DWORD WAIT = SYNCHRONIZE;
    constexpr DWORD QUERY = PROCESS_QUERY_LIMITED_INFORMATION;
    for (const DWORD access : {WAIT | PROCESS_TERMINATE | QUERY, WAIT | QUERY, WAIT}) {
        Handle process(::OpenProcess(access, FALSE, pid));
        if (process) {
            return process;
        }
    }
    return Handle();
}

// Halvex.exe and halvex.com processes of this session, other than this one.
std::vector<Running> running_halvex() {
    std::vector<Running> found;
    DWORD own_session = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &own_session)) {
        return found;
    }
    const Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return found;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        const std::wstring name = lower(entry.szExeFile);
        const bool desktop = name == L"halvex.exe";
        if ((!desktop && name != L"halvex.com") || entry.th32ProcessID == ::GetCurrentProcessId()) {
            continue;
        }
        DWORD session = 0;
        if (!::ProcessIdToSessionId(entry.th32ProcessID, &session) || session != own_session) {
            continue;
        }
        found.push_back({entry.th32ProcessID, desktop, open_process(entry.th32ProcessID)});
    }
    return found;
}

// Whether the desktop's executable carries a version resource, as every release from 0.3.0 on
// does. An earlier one may take any connection to its server as a request for its window (the
// release that first took "quit" had no version resource either, and closes the other way too).
bool takes_quit_message(const Running& desktop) {
    if (!desktop.process) {
        return false;
    }
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    if (!::QueryFullProcessImageNameW(desktop.process.get(), 0, path.data(), &size)) {
        return false;
    }
    path.resize(size);
    DWORD ignored = 0;
    const DWORD info_size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (info_size == 0) {
        return false;
    }
    std::vector<unsigned char> info(info_size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    return ::GetFileVersionInfoW(path.c_str(), 0, info_size, info.data()) &&
           ::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size) &&
           fixed_size >= sizeof(VS_FIXEDFILEINFO) && fixed->dwSignature == 0xFEEF04BD;
}

// The desktop's local server: a named pipe "Halvex-" + user name + "-" + session id. The name
// can be foreseen, so the pipe is opened for identification only (its server cannot act as
// this user) and written to only when the process serving it is the desktop meant.
bool send_quit_to_desktop(DWORD desktop_pid) {
    wchar_t user[257] = {};
    DWORD size = 257;
    DWORD session = 0;
    if (!::GetUserNameW(user, &size) ||
        !::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) {
        return false;
    }
    const std::wstring pipe =
        L"\\\\.\\pipe\\Halvex-" + std::wstring(user) + L"-" + std::to_wstring(session);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Handle server(::CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                          nullptr));
        if (server) {
            ULONG server_pid = 0;
            if (!::GetNamedPipeServerProcessId(server.get(), &server_pid) ||
                server_pid != desktop_pid) {
                return false;
            }
            DWORD written = 0;
            return ::WriteFile(server.get(), "quit", 4, &written, nullptr) && written == 4;
        }
        if (::GetLastError() != ERROR_PIPE_BUSY || !::WaitNamedPipeW(pipe.c_str(), 1500)) {
            return false;
        }
    }
    return false;
}

// The process's top-level windows; with a title, only those of that title.
std::vector<HWND> windows_of(DWORD pid, const wchar_t* title = nullptr) {
    struct Search {
        DWORD pid;
        const wchar_t* title;
        std::vector<HWND> found;
    } search{pid, title, {}};
    ::EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(context);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner != search.pid) {
                return TRUE;
            }
            if (search.title != nullptr) {
                wchar_t text[64] = {};
                ::GetWindowTextW(window, text, 64);
                if (std::wstring(text) != search.title) {
                    return TRUE;
                }
            }
            search.found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool ended(const Running& process, DWORD wait_ms) {
    return process.process &&
           ::WaitForSingleObject(process.process.get(), wait_ms) == WAIT_OBJECT_0;
}

// An earlier desktop: its main window's close (which quits it where there is no tray), then the
// messages of the end of the session to each of its windows, on which it quits as from its
// tray. Neither brings a window forward.
bool close_through_windows(const Running& desktop) {
    const std::vector<HWND> main_windows = windows_of(desktop.pid, L"Halvex");
    for (const HWND window : main_windows) {
        ::PostMessageW(window, WM_CLOSE, 0, 0);
    }
    if (!main_windows.empty() && ended(desktop, CLOSE_FIRST_MS)) {
        return true;
    }
    const std::vector<HWND> windows = windows_of(desktop.pid);
    for (const HWND window : windows) {
        DWORD_PTR answer = 0;
        ::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                              END_SESSION_ANSWER_MS, &answer);
    }
    for (const HWND window : windows) {
        DWORD_PTR answer = 0;
        ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                              END_SESSION_ANSWER_MS, &answer);
    }
    return !main_windows.empty() || !windows.empty();
}

// Handles every console event sent while this process is attached to a monitor's console: the
// signals are for the monitor, not for this process.
BOOL WINAPI ignore_console_event(DWORD) {
    return TRUE;
}

// Ctrl+Break to the monitor's own process group, which reaches it when it leads one (started with
// CREATE_NEW_PROCESS_GROUP or "start /b", when it would ignore Ctrl+C) and nothing else; and
// Ctrl+C as if typed in its console when it is alone there. A Ctrl+C cannot be sent to one group:
// it reaches every process of the console (a batch file running the monitor would ask whether to
// end itself). False when nothing could be sent (no console to attach to).
bool send_ctrl_c(DWORD pid) {
    ::FreeConsole();
    if (!::AttachConsole(pid)) {
        return false;
    }
    ::SetConsoleCtrlHandler(ignore_console_event, TRUE);
    std::vector<DWORD> attached(16);
    DWORD count = ::GetConsoleProcessList(attached.data(), static_cast<DWORD>(attached.size()));
    if (count > attached.size()) {
        attached.resize(count);
        count = ::GetConsoleProcessList(attached.data(), static_cast<DWORD>(attached.size()));
    }
    const bool alone =
        count > 0 && count <= attached.size() &&
        std::all_of(attached.begin(), attached.begin() + count, [pid](DWORD attached_pid) {
            return attached_pid == pid || attached_pid == ::GetCurrentProcessId();
        });
    bool sent = ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pid) != FALSE;
    if (alone) {
        sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE || sent;
    }
    ::FreeConsole();
    return sent;
}

int quit() {
    auto running = running_halvex();
    if (running.empty()) {
        return 0;
    }
    // One desktop per session listens; any other process of that name is closed otherwise.
    bool message_sent = false;
    for (auto& process : running) {
        if (!process.desktop) {
            process.asked = send_ctrl_c(process.pid) ? Asked::CTRL_C : Asked::NOT_ASKED;
        } else if (!message_sent && takes_quit_message(process) &&
                   send_quit_to_desktop(process.pid)) {
            message_sent = true;
            process.asked = Asked::QUIT_MESSAGE;
        } else {
            process.asked = close_through_windows(process) ? Asked::WINDOWS : Asked::NOT_ASKED;
        }
    }
    const ULONGLONG start = ::GetTickCount64();
    int answer = 0;
    for (const auto& process : running) {
        const ULONGLONG wait = process.asked == Asked::QUIT_MESSAGE ? QUIT_WAIT_MS
                               : process.asked == Asked::NOT_ASKED  ? 0
                                                                    : CLOSE_WAIT_MS;
        const ULONGLONG now = ::GetTickCount64();
        const DWORD left = now < start + wait ? static_cast<DWORD>(start + wait - now) : 0;
        const bool gone = ended(process, left) ||
                          (process.process && ::TerminateProcess(process.process.get(), 1) &&
                           ended(process, TERMINATE_WAIT_MS));
        if (gone) {
            answer |= process.desktop ? DESKTOP_CLOSED : 0;
        } else {
            answer |= process.desktop ? STILL_DESKTOP : STILL_MONITOR;
        }
    }
    return answer;
}

// What follows the word after the program's name in this process's command line, untouched:
// the command line to start may hold quotes of its own.
std::wstring rest_of_command_line() {
    const std::wstring line = ::GetCommandLineW();
    size_t at = 0;
    if (at < line.size() && line[at] == L'"') {
        at = line.find(L'"', 1);
        at = at == std::wstring::npos ? line.size() : at + 1;
    } else {
        at = line.find_first_of(L" \t");
        at = at == std::wstring::npos ? line.size() : at;
    }
    at = line.find_first_not_of(L" \t", at); // the command's name
    at = at == std::wstring::npos ? line.size() : line.find_first_of(L" \t", at);
    at = at == std::wstring::npos ? line.size() : line.find_first_not_of(L" \t", at);
    return at == std::wstring::npos ? std::wstring() : line.substr(at);
}

// Starts the command line without a console window; the child's handles are closed at once.
int hidden(std::wstring line) {
    if (line.empty()) {
        return USAGE;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &started)) {
        return 1;
    }
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return 0;
}

int shortcut(const wchar_t* link_path, const wchar_t* target, const wchar_t* app_id) {
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 1;
    }
    int result = 1;
    {
        Com<IShellLinkW> link;
        Com<IPropertyStore> properties;
        Com<IPersistFile> file;
        std::wstring folder(target);
        folder.resize(
            folder.find_last_of(L"\\/") == std::wstring::npos ? 0 : folder.find_last_of(L"\\/"));
        PROPVARIANT value;
        if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IShellLinkW, link.put_void())) &&
            SUCCEEDED(link->SetPath(target)) &&
            SUCCEEDED(link->SetWorkingDirectory(folder.c_str())) &&
            SUCCEEDED(link->SetIconLocation(target, 0)) &&
            SUCCEEDED(link->QueryInterface(IID_IPropertyStore, properties.put_void())) &&
            SUCCEEDED(::InitPropVariantFromString(app_id, &value))) {
            const bool stored = SUCCEEDED(properties->SetValue(PKEY_AppUserModel_ID, value)) &&
                                SUCCEEDED(properties->Commit());
            ::PropVariantClear(&value);
            if (stored && SUCCEEDED(link->QueryInterface(IID_IPersistFile, file.put_void())) &&
                SUCCEEDED(file->Save(link_path, TRUE))) {
                result = 0;
            }
        }
    }
    ::CoUninitialize();
    return result;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"quit" && argc == 2) {
        return quit();
    }
    if (command == L"shortcut" && argc == 5) {
        return shortcut(argv[2], argv[3], argv[4]);
    }
    if (command == L"hidden" && argc >= 3) {
        return hidden(rest_of_command_line());
    }
    return USAGE;
}
