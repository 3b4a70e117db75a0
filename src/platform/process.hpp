#pragma once

#include "platform/result.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Processes, shaped like CreateToolhelp32Snapshot/Process32NextW, OpenProcess,
// QueryFullProcessImageNameW, GetProcessTimes, WaitForSingleObject, TerminateProcess and
// CreateProcessW.
namespace halvex::platform {

using ProcessId = std::uint32_t;

struct ProcessEntry {
    ProcessId pid = 0;
    // The image's file name, e.g. "mstsc.exe" (no folder).
    std::string image_name;
    // Creation time in seconds since the Unix epoch; absent when it cannot be read.
    std::optional<double> create_time;

    bool operator==(const ProcessEntry&) const = default;
};

// Every listing holds only the processes of this process's logon session (current_session_id):
// the same user's programs in another session (the console beside a Remote Desktop logon, a
// disconnected session) have their windows on another desktop and are not this session's to
// watch or close. Each process's session is the one the system pairs with it in its own listing
// (WTSEnumerateProcessesExW; the stand-in: the audit session anyone may read), which needs no
// access to the process, so that a client running as administrator is listed too; its
// creation time is read with limited query access, which such a process grants its own user.

// Every running process of this session the user can see. Fails when the listing cannot be
// taken or this process's session cannot be read.
Result<std::vector<ProcessEntry>> list_processes();

// The running processes of this session whose image name is `image_name`, compared without
// regard to ASCII case, each with its creation time (absent when it cannot be read). Only these
// are opened to read the time, not every process of the machine. Fails like list_processes.
Result<std::vector<ProcessEntry>> list_processes_named(std::string_view image_name);

// list_processes_named called again and again (every tick) for one image name. What was learnt
// of a process (name, creation time) is kept between listings by the process's id and start,
// so that a listing reads only the processes it has not seen before; a reused id is told from
// the process it kept. Not safe for concurrent use.
class ProcessListing {
public:
    struct Impl;
    explicit ProcessListing(std::string image_name);
    ProcessListing(ProcessListing&&) noexcept;
    ProcessListing& operator=(ProcessListing&&) noexcept;
    ~ProcessListing();

    // Like list_processes_named(image_name).
    Result<std::vector<ProcessEntry>> list();

private:
    std::unique_ptr<Impl> impl_;
};

// A process handle opened with query, synchronize and terminate rights; closed on destruction.
// Like a Windows handle it keeps answering for the process it was opened on, even after that
// process ended.
class ProcessHandle {
public:
    struct Impl;
    explicit ProcessHandle(std::unique_ptr<Impl> impl);
    ProcessHandle(ProcessHandle&&) noexcept;
    ProcessHandle& operator=(ProcessHandle&&) noexcept;
    ~ProcessHandle();

    ProcessId pid() const;
    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// OpenProcess; fails with INVALID_PARAMETER when no process has that id, ACCESS_DENIED when
// it may not be opened. A process of more rights (one running as administrator while this one
// does not; on the stand-in, one this process may not signal) is opened without the right to
// end it: it can be named, timed and waited for, and terminate_process is denied.
Result<ProcessHandle> open_process(ProcessId pid);

// QueryFullProcessImageNameW reduced to the file name.
Result<std::string> process_image_name(const ProcessHandle& process);

// GetProcessTimes' creation time, seconds since the Unix epoch.
Result<double> process_create_time(const ProcessHandle& process);

// WaitForSingleObject with a time limit: true when the process ended, false when the time ran
// out; fails when the wait itself fails.
Result<bool> wait_for_process(const ProcessHandle& process, double timeout_s);

// TerminateProcess; ACCESS_DENIED without the right to end the process.
ErrorCode terminate_process(const ProcessHandle& process, std::uint32_t exit_code);

// CreateProcessW of `program` with `arguments`, no handles inherited, not waited for. The
// command line is formed by the Windows C runtime's quoting rules (see command_line.hpp), so
// each argument reaches the program as exactly one argument. It starts in `working_directory`
// when one is given, else in this process's. Fails with the system's code, e.g. FILE_NOT_FOUND
// when the program does not exist, DIRECTORY when the working folder cannot be entered.
Result<ProcessHandle> create_process(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     const std::optional<std::string>& working_directory = {});

} // namespace halvex::platform
