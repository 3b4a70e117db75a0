// The installer's helper, for what NSIS cannot do by itself without plugins. It runs from the
// installer's temporary plugin folder (removed when the installer ends) and is never installed.
//
//   setup-helper.exe quit
//       Asks the running Halvex of this user's session to quit (the desktop through its local
//       server, "quit"; a console monitor with Ctrl+C, then terminated if it is answer there),
//       waits for them. Exits with the sum of STILL_DESKTOP and STILL_MONITOR for what answer
//       runs, plus DESKTOP_CLOSED when a desktop was running and has quit (to be started again).
//   setup-helper.exe shortcut <link> <target> <app-id>
//       Writes the shortcut <link> to <target>, carrying the AppUserModelID <app-id>, so that a
//       pinned Halvex and the running one share one taskbar button. Exits 0 when written.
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

// The desktop stops its engine (up to 10 s) before it ends; a monitor likewise.
constexpr DWORD QUIT_WAIT_MS = 20000;
constexpr DWORD TERMINATE_WAIT_MS = 5000;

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

struct Running {
    DWORD pid = 0;
    bool desktop = false;
    Handle process;
    bool asked = false;
};

// Halvex.exe and halvex.com processes of this session, other than this one, opened to be
// waited for and, for a monitor, terminated.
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
        Handle process(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
        found.push_back({entry.th32ProcessID, desktop, std::move(process)});
    }
    return found;
}

// The desktop's local server: a named pipe "Halvex-" + user name + "-" + session id.
bool send_quit_to_desktop() {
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
        const Handle server(
            ::CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (server) {
            DWORD written = 0;
            return ::WriteFile(server.get(), "quit", 4, &written, nullptr) && written == 4;
        }
        if (::GetLastError() != ERROR_PIPE_BUSY || !::WaitNamedPipeW(pipe.c_str(), 1500)) {
            return false;
        }
    }
    return false;
}

// Ctrl+C on the monitor's console, as if typed there; ignored by this process itself. False
// when it could not be sent (the monitor has no console to attach to).
bool send_ctrl_c(DWORD pid) {
    if (!::AttachConsole(pid)) {
        return false;
    }
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    const bool sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE;
    ::FreeConsole();
    return sent;
}

bool ended(const Running& process, DWORD wait_ms) {
    return process.process &&
           ::WaitForSingleObject(process.process.get(), wait_ms) == WAIT_OBJECT_0;
}

int quit() {
    auto running = running_halvex();
    if (running.empty()) {
        return 0;
    }
    // One desktop per session listens; any other process of that name cannot be asked.
    bool desktop_asked = false;
    for (auto& process : running) {
        if (process.desktop) {
            process.asked = !desktop_asked && send_quit_to_desktop();
            desktop_asked = desktop_asked || process.asked;
        } else {
            process.asked = send_ctrl_c(process.pid);
        }
    }
    const ULONGLONG deadline = ::GetTickCount64() + QUIT_WAIT_MS;
    int answer = 0;
    for (const auto& process : running) {
        const ULONGLONG now = ::GetTickCount64();
        const DWORD left = process.asked && now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        if (ended(process, left)) {
            answer |= process.desktop ? DESKTOP_CLOSED : 0;
            continue;
        }
        // A monitor that did not stop, or could not be asked, is ended: it holds nothing that an
        // abrupt end would spoil (its history is written in transactions). The desktop is left
        // to the user, whom the installer tells.
        if (!process.desktop && process.process && ::TerminateProcess(process.process.get(), 1) &&
            ended(process, TERMINATE_WAIT_MS)) {
            continue;
        }
        answer |= process.desktop ? STILL_DESKTOP : STILL_MONITOR;
    }
    return answer;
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
    return USAGE;
}
