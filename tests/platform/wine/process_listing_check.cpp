// The Windows backend's kept process listing on a real Windows API (Wine here): the program
// lists the processes of its own image name while children of it start and end, and children
// whose security lets this program do as little as it may do to an elevated process.
// Prints one line per check and "N passed, N failed"; exits non-zero when a check failed.
// "--sleep" makes the program a child that waits to be terminated.
#include "platform/process.hpp"
#include "platform/win32/windows_api.hpp"

#include <chrono>
#include <cstdio>
#include <optional>
#include <sddl.h>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace platform = halvex::platform;

int passed = 0;
int failed = 0;

void check(bool ok, const std::string& name) {
    (ok ? passed : failed) += 1;
    std::printf("%s - %s\n", ok ? "ok  " : "FAIL", name.c_str());
    std::fflush(stdout);
}

std::string own_path() {
    wchar_t path[MAX_PATH];
    const DWORD size = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::string text;
    for (DWORD i = 0; i < size; ++i) {
        text += static_cast<char>(path[i]); // the build folder's path is ASCII
    }
    return text;
}

std::string file_name(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<double> listed(platform::ProcessListing& listing, platform::ProcessId pid) {
    for (const auto& process : listing.list().value()) {
        if (process.pid == pid) {
            return process.create_time;
        }
    }
    return std::nullopt;
}

std::optional<double> created(const platform::ProcessHandle& process) {
    const auto time = platform::process_create_time(process);
    return time ? std::optional<double>(time.value()) : std::nullopt;
}

// A sleeping child whose process object grants everyone only `rights`, as an elevated process
// grants a program of its user that is not elevated; the creator's own handle has every right.
struct GuardedChild {
    PROCESS_INFORMATION info{};
    bool started = false;

    GuardedChild(const std::wstring& program, const wchar_t* dacl) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(dacl, SDDL_REVISION_1,
                                                                    &descriptor, nullptr)) {
            return;
        }
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
        std::wstring command = L"\"" + program + L"\" --sleep";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started = ::CreateProcessW(program.c_str(), command.data(), &attributes, nullptr, FALSE, 0,
                                   nullptr, nullptr, &startup, &info) != FALSE;
        ::LocalFree(descriptor);
    }
    ~GuardedChild() {
        if (started) {
            ::TerminateProcess(info.hProcess, 1);
            ::WaitForSingleObject(info.hProcess, 10'000);
            ::CloseHandle(info.hThread);
            ::CloseHandle(info.hProcess);
        }
    }
    GuardedChild(const GuardedChild&) = delete;
    GuardedChild& operator=(const GuardedChild&) = delete;
};

std::optional<platform::ProcessEntry> entry_of(platform::ProcessListing& listing,
                                               platform::ProcessId pid) {
    for (const auto& process : listing.list().value()) {
        if (process.pid == pid) {
            return process;
        }
    }
    return std::nullopt;
}

void guarded_children(platform::ProcessListing& listing, const std::wstring& program) {
    {
        // Not even limited query: its session cannot be asked of the process, only of the
        // system's list.
        GuardedChild child(program, L"D:(A;;0x00100000;;;WD)"); // SYNCHRONIZE
        check(child.started, "starts a child that may not be queried");
        if (child.started) {
            const auto pid = static_cast<platform::ProcessId>(child.info.dwProcessId);
            const auto entry = entry_of(listing, pid);
            check(entry.has_value(), "a process that may not be queried is listed in its session");
            check(entry && !entry->create_time, "without a creation time it cannot read");
        }
    }
    {
        // Limited query and waiting, as an elevated process of the same account allows.
        GuardedChild child(program, L"D:(A;;0x00101000;;;WD)"); // QUERY_LIMITED | SYNCHRONIZE
        check(child.started, "starts a child as guarded as an elevated one");
        if (child.started) {
            const auto pid = static_cast<platform::ProcessId>(child.info.dwProcessId);
            FILETIME created{}, exited{}, kernel{}, user{};
            ::GetProcessTimes(child.info.hProcess, &created, &exited, &kernel, &user);
            const auto entry = entry_of(listing, pid);
            check(entry && entry->create_time, "it is listed with its creation time");
            const auto opened = platform::open_process(pid);
            check(opened.ok(), "it can be opened, without the right to end it");
            if (opened) {
                check(platform::process_create_time(opened.value()).ok(), "and timed");
                check(platform::terminate_process(opened.value(), 1) ==
                          platform::win_error::ACCESS_DENIED,
                      "ending it is denied");
                const auto waited = platform::wait_for_process(opened.value(), 0.2);
                check(waited.ok() && !waited.value(), "and it runs on");
            }
        }
    }
}

std::wstring own_wide_path() {
    wchar_t path[MAX_PATH];
    const DWORD size = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, size);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc > 1 && std::wstring(argv[1]) == L"--sleep") {
        ::Sleep(60'000);
        return 0;
    }
    const std::string self = own_path();
    // Upper case: the listing ignores case.
    std::string upper = file_name(self);
    for (char& c : upper) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    platform::ProcessListing listing(upper);

    const auto me = static_cast<platform::ProcessId>(::GetCurrentProcessId());
    const auto own = platform::open_process(me);
    const auto first = listed(listing, me);
    check(first.has_value() && own && first == created(own.value()),
          "lists its own process with its creation time");
    check(listed(listing, me) == first, "a second listing gives the kept time");

    auto child = platform::create_process(self, {"--sleep"});
    check(child.ok(), "starts a child");
    if (child) {
        const auto pid = child.value().pid();
        const auto time = listed(listing, pid);
        check(time.has_value() && time == created(child.value()), "a new process is listed");
        check(listed(listing, pid) == time, "and listed again with the same time");
        platform::terminate_process(child.value(), 1);
        const auto ended = platform::wait_for_process(child.value(), 10.0);
        check(ended.ok() && ended.value(), "the child ends");
        const auto handle_pid = pid;
        child = platform::create_process(self, {"--sleep"}); // may well reuse the id
        if (child) {
            const auto next = child.value().pid();
            const auto next_time = listed(listing, next);
            check(next_time.has_value() && next_time == created(child.value()),
                  next == handle_pid ? "a reused id is listed with the new process's time"
                                     : "the next child is listed with its own time");
        }
    }
    // Ended while another handle (the child's own) is still open: not listed.
    if (child) {
        const auto pid = child.value().pid();
        platform::terminate_process(child.value(), 1);
        const auto ended = platform::wait_for_process(child.value(), 10.0);
        check(ended.ok() && ended.value(), "the child ends");
        check(!listed(listing, pid).has_value(), "an ended process is not listed");
    }
    guarded_children(listing, own_wide_path());
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
