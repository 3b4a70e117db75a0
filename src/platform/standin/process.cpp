#include "platform/process.hpp"

#include "platform/path_text.hpp"
#include "platform/session.hpp"
#include "platform/standin/errors.hpp"
#include "platform/standin/procfs.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace halvex::platform {

// What the handle was opened on: the pid with its start time, so that a reused pid is not
// mistaken for the process; name and creation time are kept like a Windows handle keeps them.
struct ProcessHandle::Impl {
    ProcessId pid = 0;
    std::string image_name;
    std::optional<std::uint64_t> start_ticks; // absent: ended before it could be read
    std::optional<double> create_time;
    // Without the right to end it: the process is another account's or has more rights (the
    // stand-in's process running as administrator), which this one may not signal.
    bool may_terminate = true;
};

ProcessHandle::ProcessHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProcessHandle::ProcessHandle(ProcessHandle&&) noexcept = default;
ProcessHandle& ProcessHandle::operator=(ProcessHandle&&) noexcept = default;
ProcessHandle::~ProcessHandle() = default;
ProcessId ProcessHandle::pid() const {
    return impl_->pid;
}

namespace {

namespace procfs = standin::procfs;

bool still_running(const ProcessHandle::Impl& process) {
    if (!process.start_ticks) {
        return false;
    }
    const auto stat = procfs::read_stat(procfs::PROC_ROOT, process.pid);
    return stat && stat->start_ticks == *process.start_ticks && stat->running();
}

std::unique_ptr<ProcessHandle::Impl> describe(ProcessId pid, const std::string& fallback_name) {
    auto impl = std::make_unique<ProcessHandle::Impl>();
    impl->pid = pid;
    impl->image_name = procfs::read_comm(procfs::PROC_ROOT, pid).value_or(fallback_name);
    if (const auto stat = procfs::read_stat(procfs::PROC_ROOT, pid)) {
        impl->start_ticks = stat->start_ticks;
        impl->create_time = procfs::creation_time(procfs::PROC_ROOT, stat->start_ticks,
                                                  procfs::clock_ticks_per_second());
    }
    return impl;
}

// One message through the launch pipe: the started pid, or why it did not start.
struct LaunchMessage {
    int kind; // 0: pid, 1: fork failed, 2: exec failed, 3: working folder refused
    int value;
};

void send(int fd, LaunchMessage message) {
    [[maybe_unused]] const auto written = ::write(fd, &message, sizeof message);
}

// In the grandchild: nothing but async-signal-safe calls until exec.
[[noreturn]] void exec_detached(int report_fd, int null_fd, char* const* argv,
                                const char* working_directory) {
    // A fresh program starts with default signal handling, whatever the launching thread had.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &default_action, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    // No handle is inherited: every other descriptor closes at exec.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        const long limit = ::sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < limit; ++fd) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    if (working_directory != nullptr && ::chdir(working_directory) != 0) {
        send(report_fd, {3, errno});
        ::_exit(127);
    }
    ::execv(argv[0], argv);
    send(report_fd, {2, errno});
    ::_exit(127);
}

} // namespace

Result<std::vector<ProcessEntry>> list_processes() {
    std::error_code error;
    if (!std::filesystem::is_directory(procfs::PROC_ROOT, error)) {
        return Failure{win_error::ACCESS_DENIED};
    }
    const auto session = current_session_id();
    if (!session) {
        return Failure{session.error()};
    }
    return procfs::list_processes(procfs::PROC_ROOT, procfs::clock_ticks_per_second(),
                                  session.value());
}

Result<std::vector<ProcessEntry>> list_processes_named(std::string_view image_name) {
    std::error_code error;
    if (!std::filesystem::is_directory(procfs::PROC_ROOT, error)) {
        return Failure{win_error::ACCESS_DENIED};
    }
    const auto session = current_session_id();
    if (!session) {
        return Failure{session.error()};
    }
    return procfs::list_processes_named(procfs::PROC_ROOT, procfs::clock_ticks_per_second(),
                                        image_name, session.value());
}

struct ProcessListing::Impl {
    explicit Impl(std::string image_name)
        : cache(procfs::PROC_ROOT, procfs::clock_ticks_per_second(), std::move(image_name)) {}
    procfs::NamedProcessCache cache;
};

ProcessListing::ProcessListing(std::string image_name)
    : impl_(std::make_unique<Impl>(std::move(image_name))) {}
ProcessListing::ProcessListing(ProcessListing&&) noexcept = default;
ProcessListing& ProcessListing::operator=(ProcessListing&&) noexcept = default;
ProcessListing::~ProcessListing() = default;

Result<std::vector<ProcessEntry>> ProcessListing::list() {
    // Asked at every listing: the session is this process's environment, which may change.
    const auto session = current_session_id();
    if (!session) {
        return Failure{session.error()};
    }
    auto processes = impl_->cache.list(session.value());
    if (!processes) {
        return Failure{win_error::ACCESS_DENIED};
    }
    return std::move(*processes);
}

Result<ProcessHandle> open_process(ProcessId pid) {
    if (pid == 0 || !procfs::is_running(procfs::PROC_ROOT, pid)) {
        return Failure{win_error::INVALID_PARAMETER};
    }
    // As Windows grants a process of more rights limited query access only: it can be named,
    // timed and waited for, and ending it is denied.
    const bool may_signal = ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != EPERM;
    auto impl = describe(pid, "");
    if (!impl->start_ticks || impl->image_name.empty()) {
        return Failure{win_error::INVALID_PARAMETER}; // ended while being opened
    }
    impl->may_terminate = may_signal;
    return ProcessHandle(std::move(impl));
}

Result<std::string> process_image_name(const ProcessHandle& process) {
    return process.impl().image_name;
}

Result<double> process_create_time(const ProcessHandle& process) {
    if (!process.impl().create_time) {
        return Failure{win_error::ACCESS_DENIED};
    }
    return *process.impl().create_time;
}

Result<bool> wait_for_process(const ProcessHandle& process, double timeout_s) {
    using Clock = std::chrono::steady_clock;
    const auto limit = std::chrono::duration<double>(std::max(timeout_s, 0.0));
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
    while (true) {
        if (!still_running(process.impl())) {
            return true;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(
            std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(20)));
    }
}

ErrorCode terminate_process(const ProcessHandle& process, std::uint32_t) {
    if (!process.impl().may_terminate) {
        return win_error::ACCESS_DENIED;
    }
    // A pidfd pins the process, so the signal cannot reach a newcomer that took over its id
    // after the check.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, process.pid(), 0));
    // Like TerminateProcess on a process that has already ended: access denied.
    if (!still_running(process.impl())) {
        if (pidfd >= 0) {
            ::close(pidfd);
        }
        return win_error::ACCESS_DENIED;
    }
    const long sent = pidfd >= 0 ? ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0)
                                 : ::kill(static_cast<pid_t>(process.pid()), SIGKILL);
    if (pidfd >= 0) {
        ::close(pidfd);
    }
    return sent == 0 ? win_error::SUCCESS : win_error::ACCESS_DENIED;
}

Result<ProcessHandle> create_process(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     const std::optional<std::string>& working_directory) {
    // A Windows path names the same file here with forward slashes; made absolute, so that it
    // still names it from another working folder.
    std::string path = program;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (working_directory && !path.empty() && path.front() != '/') {
        path = path_to_utf8(std::filesystem::absolute(path_from_utf8(path)));
    }
    std::vector<std::string> strings{path};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& s : strings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int report[2];
    if (null_fd < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        if (null_fd >= 0) {
            ::close(null_fd);
        }
        return Failure{win_error::GEN_FAILURE};
    }
    // Double fork: the program is adopted by init, so it never lingers as our zombie.
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            exec_detached(report[1], null_fd, argv.data(),
                          working_directory ? working_directory->c_str() : nullptr);
        }
        send(report[1], grandchild > 0 ? LaunchMessage{0, grandchild} : LaunchMessage{1, errno});
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(null_fd);
    if (child < 0) {
        ::close(report[0]);
        return Failure{win_error::GEN_FAILURE};
    }
    std::optional<ProcessId> started;
    std::optional<int> exec_error;
    bool folder_refused = false;
    bool fork_failed = false;
    LaunchMessage message{};
    while (true) {
        const auto got = ::read(report[0], &message, sizeof message);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != static_cast<ssize_t>(sizeof message)) {
            break; // every writer is gone: exec succeeded or the launch failed
        }
        if (message.kind == 0) {
            started = static_cast<ProcessId>(message.value);
        } else if (message.kind == 1) {
            fork_failed = true;
        } else if (message.kind == 2) {
            exec_error = message.value;
        } else {
            folder_refused = true;
        }
    }
    ::close(report[0]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (folder_refused) {
        return Failure{win_error::DIRECTORY};
    }
    if (exec_error) {
        return Failure{standin::error_for_errno(*exec_error)};
    }
    if (fork_failed || !started) {
        return Failure{win_error::GEN_FAILURE};
    }
    const auto slash = path.find_last_of('/');
    return ProcessHandle(
        describe(*started, slash == std::string::npos ? path : path.substr(slash + 1)));
}

} // namespace halvex::platform
