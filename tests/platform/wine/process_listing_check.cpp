// The Windows backend's kept process listing on a real Windows API (Wine here): the program
// lists the processes of its own image name while children of it start and end.
// Prints one line per check and "N passed, N failed"; exits non-zero when a check failed.
// "--sleep" makes the program a child that waits to be terminated.
#include "platform/process.hpp"
#include "platform/win32/windows_api.hpp"

#include <chrono>
#include <cstdio>
#include <optional>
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
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
