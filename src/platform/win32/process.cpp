#include "platform/process.hpp"

#include "platform/command_line.hpp"
#include "platform/win32/file_time.hpp"
#include "platform/win32/session_processes.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide_text.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace halvex::platform {

struct ProcessHandle::Impl {
    win32::UniqueHandle handle;
    ProcessId pid = 0;
};

ProcessHandle::ProcessHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProcessHandle::ProcessHandle(ProcessHandle&&) noexcept = default;
ProcessHandle& ProcessHandle::operator=(ProcessHandle&&) noexcept = default;
ProcessHandle::~ProcessHandle() = default;
ProcessId ProcessHandle::pid() const {
    return impl_->pid;
}

namespace {

// Enough to read the name and times of a process of another integrity level.
constexpr DWORD QUERY_RIGHTS = PROCESS_QUERY_LIMITED_INFORMATION;

std::optional<double> creation_time(HANDLE process) {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return std::nullopt;
    }
    return win32::to_unix_seconds(created);
}

ProcessHandle wrap(HANDLE handle, DWORD pid) {
    auto impl = std::make_unique<ProcessHandle::Impl>();
    impl->handle.reset(handle);
    impl->pid = static_cast<ProcessId>(pid);
    return ProcessHandle(std::move(impl));
}

std::string file_name_of(const std::wstring& path) {
    const auto separator = path.find_last_of(L"\\/");
    return win32::to_utf8(separator == std::wstring::npos
                              ? std::wstring_view(path)
                              : std::wstring_view(path).substr(separator + 1));
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The session's processes for which `wanted` holds (given the image name), as the system lists
// them; only those are opened, for their creation time. One that ended meanwhile or denies even
// limited access keeps an absent time.
template <class Wanted> Result<std::vector<ProcessEntry>> session_listing(const Wanted& wanted) {
    const auto session = win32::current_session();
    if (!session) {
        return Failure{session.error()};
    }
    auto listed = win32::session_processes(session.value());
    if (!listed) {
        return Failure{listed.error()};
    }
    std::vector<ProcessEntry> processes;
    for (auto& entry : listed.value()) {
        if (!wanted(entry.image_name)) {
            continue;
        }
        const win32::UniqueHandle handle(::OpenProcess(QUERY_RIGHTS, FALSE, entry.pid));
        ProcessEntry process;
        process.pid = static_cast<ProcessId>(entry.pid);
        process.image_name = std::move(entry.image_name);
        process.create_time = handle ? creation_time(handle.get()) : std::nullopt;
        processes.push_back(std::move(process));
    }
    return processes;
}

} // namespace

// A kept process is held open: Windows gives its id to no other process while a handle is
// open, so the listing naming that id again means the same process, whose creation time is
// already known, in this session. One that has ended is let go and, until its entry leaves the
// listing, left out.
struct ProcessListing::Impl {
    struct Kept {
        win32::UniqueHandle handle;
        double create_time = 0;
    };
    std::string image_name;
    std::map<DWORD, Kept> kept;
};

ProcessListing::ProcessListing(std::string image_name) : impl_(std::make_unique<Impl>()) {
    impl_->image_name = std::move(image_name);
}
ProcessListing::ProcessListing(ProcessListing&&) noexcept = default;
ProcessListing& ProcessListing::operator=(ProcessListing&&) noexcept = default;
ProcessListing::~ProcessListing() = default;

Result<std::vector<ProcessEntry>> ProcessListing::list() {
    const auto session = win32::current_session();
    if (!session) {
        return Failure{session.error()};
    }
    // Each process's session comes with the listing, which opens none: a client running as
    // administrator, which this process may not query, is this session's all the same.
    auto listed = win32::session_processes(session.value());
    if (!listed) {
        return Failure{listed.error()};
    }
    std::map<DWORD, Impl::Kept> kept;
    std::vector<ProcessEntry> processes;
    for (auto& entry : listed.value()) {
        if (!same_name(entry.image_name, impl_->image_name)) {
            continue;
        }
        const DWORD pid = entry.pid;
        ProcessEntry process;
        process.pid = static_cast<ProcessId>(pid);
        process.image_name = std::move(entry.image_name);
        if (auto old = impl_->kept.find(pid); old != impl_->kept.end()) {
            DWORD exit_code = 0;
            if (::GetExitCodeProcess(old->second.handle.get(), &exit_code) &&
                exit_code == STILL_ACTIVE) {
                process.create_time = old->second.create_time;
                kept.emplace(pid, std::move(old->second));
                processes.push_back(std::move(process));
            }
            continue; // ended since the last listing
        }
        // Limited query access, which an elevated process of the same account grants too.
        win32::UniqueHandle handle(::OpenProcess(QUERY_RIGHTS, FALSE, pid));
        // A process that ended or denies even limited access keeps an absent time and is not
        // kept, so that the next listing tries again.
        process.create_time = handle ? creation_time(handle.get()) : std::nullopt;
        if (process.create_time) {
            kept.emplace(pid, Impl::Kept{std::move(handle), *process.create_time});
        }
        processes.push_back(std::move(process));
    }
    impl_->kept = std::move(kept);
    return processes;
}

Result<std::vector<ProcessEntry>> list_processes() {
    return session_listing([](const std::string&) { return true; });
}

Result<std::vector<ProcessEntry>> list_processes_named(std::string_view image_name) {
    return session_listing(
        [image_name](const std::string& name) { return same_name(name, image_name); });
}

Result<ProcessHandle> open_process(ProcessId pid) {
    HANDLE handle = ::OpenProcess(QUERY_RIGHTS | SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    if (handle == nullptr) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_ACCESS_DENIED) {
            return Failure{error};
        }
        // A process that may not be ended can still be named, timed and waited for; ending it
        // then fails with access denied, as it would have.
        handle = ::OpenProcess(QUERY_RIGHTS | SYNCHRONIZE, FALSE, pid);
        if (handle == nullptr) {
            return Failure{::GetLastError()};
        }
    }
    return wrap(handle, pid);
}

Result<std::string> process_image_name(const ProcessHandle& process) {
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(path.size());
        if (::QueryFullProcessImageNameW(process.impl().handle.get(), 0, path.data(), &size)) {
            path.resize(size);
            return file_name_of(path);
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER) {
            return Failure{error};
        }
        path.resize(path.size() * 4); // long paths reach 32767 characters
    }
    return Failure{win_error::MORE_DATA};
}

Result<double> process_create_time(const ProcessHandle& process) {
    if (const auto time = creation_time(process.impl().handle.get())) {
        return *time;
    }
    return Failure{::GetLastError()};
}

Result<bool> wait_for_process(const ProcessHandle& process, double timeout_s) {
    // Milliseconds, rounded up so that a short wait is never a mere poll, and kept below INFINITE.
    constexpr double LONGEST_MS = static_cast<double>(INFINITE - 1);
    const double requested = std::isnan(timeout_s) ? 0.0 : std::ceil(timeout_s * 1000.0);
    const auto milliseconds = static_cast<DWORD>(std::clamp(requested, 0.0, LONGEST_MS));
    switch (::WaitForSingleObject(process.impl().handle.get(), milliseconds)) {
    case WAIT_OBJECT_0:
        return true;
    case WAIT_TIMEOUT:
        return false;
    default:
        return Failure{::GetLastError()};
    }
}

ErrorCode terminate_process(const ProcessHandle& process, std::uint32_t exit_code) {
    if (!::TerminateProcess(process.impl().handle.get(), exit_code)) {
        return ::GetLastError();
    }
    return win_error::SUCCESS;
}

Result<ProcessHandle> create_process(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     const std::optional<std::string>& working_directory) {
    std::vector<std::string> command{program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const std::wstring application = win32::to_wide(program);
    // CreateProcessW may write into the command line, so it gets its own buffer.
    std::wstring command_line = win32::to_wide(join_command_line(command));
    const std::wstring folder = working_directory ? win32::to_wide(*working_directory) : L"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    // The program is named explicitly, so that a path with blanks is never resolved by guessing
    // where the name ends; no handle is inherited.
    if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                          nullptr, working_directory ? folder.c_str() : nullptr, &startup,
                          &created)) {
        return Failure{::GetLastError()};
    }
    const win32::UniqueHandle thread(created.hThread);
    return wrap(created.hProcess, created.dwProcessId);
}

} // namespace halvex::platform
