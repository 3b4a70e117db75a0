#include "platform/win32/session_processes.hpp"

#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide_text.hpp"

#include <tlhelp32.h>
#include <wtsapi32.h>

namespace halvex::platform::win32 {
namespace {

// Looked up at run time: the import headers of the toolchain do not declare them, and a system
// without them still has the snapshot.
using EnumerateProcessesEx = BOOL(WINAPI*)(HANDLE server, DWORD* level, DWORD session,
                                           LPWSTR* processes, DWORD* count);
using FreeMemoryEx = BOOL(WINAPI*)(int type_class, PVOID memory, ULONG entries);

// WTS_TYPE_CLASS: the buffer holds WTS_PROCESS_INFOW entries.
constexpr int TYPE_PROCESS_INFO_LEVEL0 = 0;

struct Wts {
    EnumerateProcessesEx enumerate = nullptr;
    FreeMemoryEx free = nullptr;
};

const Wts& wts() {
    static const Wts functions = [] {
        Wts found;
        // From the system folder only, never from beside the program.
        const HMODULE module =
            ::LoadLibraryExW(L"wtsapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module != nullptr) {
            found.enumerate = reinterpret_cast<EnumerateProcessesEx>(
                reinterpret_cast<void*>(::GetProcAddress(module, "WTSEnumerateProcessesExW")));
            found.free = reinterpret_cast<FreeMemoryEx>(
                reinterpret_cast<void*>(::GetProcAddress(module, "WTSFreeMemoryExW")));
        }
        if (found.enumerate == nullptr || found.free == nullptr) {
            found = Wts{};
        }
        return found; // the module stays loaded for the life of the process
    }();
    return functions;
}

// The array the listing returns, freed as the documentation asks.
class ProcessInfoArray {
public:
    ProcessInfoArray(const Wts& wts, WTS_PROCESS_INFOW* entries, DWORD count)
        : wts_(wts), entries_(entries), count_(count) {}
    ~ProcessInfoArray() {
        if (entries_ != nullptr) {
            wts_.free(TYPE_PROCESS_INFO_LEVEL0, entries_, count_);
        }
    }
    ProcessInfoArray(const ProcessInfoArray&) = delete;
    ProcessInfoArray& operator=(const ProcessInfoArray&) = delete;

    const WTS_PROCESS_INFOW* begin() const { return entries_; }
    const WTS_PROCESS_INFOW* end() const { return entries_ + (entries_ != nullptr ? count_ : 0); }

private:
    const Wts& wts_;
    WTS_PROCESS_INFOW* entries_;
    DWORD count_;
};

Result<std::vector<SessionProcess>> from_snapshot(DWORD session) {
    const UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return Failure{::GetLastError()};
    }
    std::vector<SessionProcess> processes;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    BOOL more = ::Process32FirstW(snapshot.get(), &entry);
    if (!more && ::GetLastError() != ERROR_NO_MORE_FILES) {
        return Failure{::GetLastError()};
    }
    for (; more; entry.dwSize = sizeof entry, more = ::Process32NextW(snapshot.get(), &entry)) {
        // Needs query access: a process that may not be queried is not told to be this
        // session's.
        DWORD id = 0;
        if (::ProcessIdToSessionId(entry.th32ProcessID, &id) && id == session) {
            processes.push_back(SessionProcess{entry.th32ProcessID, id, to_utf8(entry.szExeFile)});
        }
    }
    return processes;
}

} // namespace

Result<std::vector<SessionProcess>> session_processes(DWORD session) {
    const Wts& functions = wts();
    if (functions.enumerate == nullptr) {
        return from_snapshot(session);
    }
    DWORD level = 0; // WTS_PROCESS_INFOW
    LPWSTR buffer = nullptr;
    DWORD count = 0;
    if (!functions.enumerate(WTS_CURRENT_SERVER_HANDLE, &level, session, &buffer, &count)) {
        return Failure{::GetLastError()};
    }
    const ProcessInfoArray entries(functions, reinterpret_cast<WTS_PROCESS_INFOW*>(buffer), count);
    std::vector<SessionProcess> processes;
    processes.reserve(count);
    for (const auto& entry : entries) {
        // The listing asked for one session; each entry says its own, and that is what counts.
        if (entry.SessionId != session) {
            continue;
        }
        processes.push_back(SessionProcess{
            entry.ProcessId, entry.SessionId,
            entry.pProcessName != nullptr ? to_utf8(entry.pProcessName) : std::string()});
    }
    return processes;
}

Result<DWORD> current_session() {
    DWORD session = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) {
        return Failure{::GetLastError()};
    }
    return session;
}

} // namespace halvex::platform::win32
