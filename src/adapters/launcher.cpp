#include "adapters/launcher.hpp"

#include "adapters/process_monitor.hpp"
#include "adapters/text.hpp"
#include "core/log.hpp"
#include "platform/command_line.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "platform/system_info.hpp"
#include "platform/window.hpp"

#include <cmath>
#include <limits>
#include <system_error>

namespace halvex {

namespace {

namespace win_error = platform::win_error;

const Logger& log() {
    static const Logger logger("halvex.adapters.system");
    return logger;
}

// The process ended (or can no longer be seen) by the time the handle is asked.
bool has_ended(const platform::ProcessHandle& process) {
    // A zero timeout only polls. A failed wait counts as not ended, so callers go on to report
    // their own error.
    const auto ended = platform::wait_for_process(process, 0.0);
    return ended && ended.value();
}

// What asking the windows to close came to.
struct Posted {
    int delivered = 0;
    int denied = 0; // blocked: the window's program runs with more rights (UIPI)
};

// Asks every visible top-level window of the process to close; posted, never sent.
Posted _post_close(platform::ProcessId pid) {
    Posted posted;
    const auto windows = platform::enum_windows();
    if (!windows) {
        log().debug("EnumWindows failed\n{}", platform::format_error(windows.error()));
        return posted;
    }
    for (const auto window : windows.value()) {
        if (!platform::is_window_visible(window)) {
            continue;
        }
        const auto owner = platform::get_window_process_id(window);
        if (!owner || owner.value() != pid) {
            continue; // gone during the walk, or another program's
        }
        const auto result = platform::post_message(window, platform::MESSAGE_CLOSE, 0, 0);
        if (result == win_error::SUCCESS) {
            ++posted.delivered;
            continue;
        }
        if (result == win_error::ACCESS_DENIED) {
            ++posted.denied;
        }
        log().debug("PostMessage WM_CLOSE to window {} failed\n{}", window,
                    platform::format_error(result));
    }
    return posted;
}

} // namespace

RdpLauncher::RdpLauncher(bool dry_run) : dry_run_(dry_run) {}

std::vector<std::string> RdpLauncher::build_command(const std::string& host, int port,
                                                    const std::optional<std::string>& rdp_file) {
    std::string root = platform::windows_directory();
    // Trailing separators are removed so that the path joined below has exactly one.
    while (!root.empty() && (root.back() == '\\' || root.back() == '/')) {
        root.pop_back();
    }
    std::vector<std::string> command{root + "\\System32\\" + std::string(MSTSC)};
    // A given file replaces host and port altogether; an empty name counts as no file.
    if (rdp_file && !rdp_file->empty()) {
        command.push_back(*rdp_file);
        return command;
    }
    // The default port is left out of the target. For host "srv" and port 3390 the argument is
    // "/v:srv:3390".
    const std::string target = port == DEFAULT_RDP_PORT ? host : host + ":" + std::to_string(port);
    command.push_back("/v:" + target);
    return command;
}

LaunchResult RdpLauncher::launch(const std::string& host, int port,
                                 const std::optional<std::string>& given_rdp_file) {
    // The client starts in another folder than this process: a relative file is this folder's.
    const auto rdp_file = given_rdp_file
                              ? std::optional<std::string>(platform::absolute_path(*given_rdp_file))
                              : std::nullopt;
    const auto command = build_command(host, port, rdp_file);
    if (dry_run_) {
        log().warning("[DRY-RUN] would launch: {}", platform::join_command_line(command));
        return {};
    }
    if (rdp_file && !rdp_file->empty() && !platform::is_regular_file(*rdp_file)) {
        LaunchResult failed;
        failed.error = ".rdp file not found: " + *rdp_file;
        return failed;
    }
    const std::vector<std::string> arguments(command.begin() + 1, command.end());
    // In the user's profile folder, not Halvex's install folder: a running client would keep
    // that folder in use and the uninstaller from removing it.
    const auto started =
        platform::create_process(command.front(), arguments, platform::user_profile_directory());
    if (!started) {
        LaunchResult failed;
        failed.error = platform::format_error(started.error());
        return failed;
    }
    const auto& process = started.value();
    const auto create_time = platform::process_create_time(process);
    LaunchResult result;
    result.pid = static_cast<std::int64_t>(process.pid());
    result.create_time = create_time ? create_time.value() : EngineClock::system().wall();
    log().info("launched mstsc pid={}", process.pid());
    return result;
}

bool RdpLauncher::close(std::int64_t pid, std::optional<double> expected_create_time,
                        double grace_s) {
    return close_outcome(pid, expected_create_time, grace_s) == CloseOutcome::CLOSED;
}

CloseOutcome RdpLauncher::close_outcome(std::int64_t pid,
                                        std::optional<double> expected_create_time,
                                        double grace_s) {
    if (dry_run_) {
        log().warning("[DRY-RUN] would close stale mstsc pid={}", pid);
        return CloseOutcome::CLOSED;
    }
    // No process can carry such an id; answering "gone" would report a close that never was.
    if (pid <= 0 || pid > std::numeric_limits<platform::ProcessId>::max()) {
        log().error("failed to close pid {}: {}", pid, "not a valid process id");
        return CloseOutcome::FAILED;
    }
    const auto id = static_cast<platform::ProcessId>(pid);
    const auto opened = platform::open_process(id);
    if (!opened) {
        if (opened.error() == win_error::INVALID_PARAMETER) {
            return CloseOutcome::CLOSED; // no such process
        }
        log().error("failed to close pid {}: {}", pid, platform::format_error(opened.error()));
        return CloseOutcome::FAILED;
    }
    const auto& process = opened.value();

    const auto image = platform::process_image_name(process);
    if (!image) {
        if (has_ended(process)) {
            return CloseOutcome::CLOSED;
        }
        log().error("failed to close pid {}: {}", pid, platform::format_error(image.error()));
        return CloseOutcome::FAILED;
    }
    if (adapters::ascii_lower(image.value()) != MSTSC) {
        log().error("refusing to close pid {}: not mstsc.exe", pid);
        return CloseOutcome::FAILED;
    }
    if (expected_create_time) {
        const auto created = platform::process_create_time(process);
        if (!created) {
            if (has_ended(process)) {
                return CloseOutcome::CLOSED;
            }
            log().error("failed to close pid {}: {}", pid, platform::format_error(created.error()));
            return CloseOutcome::FAILED;
        }
        // A NaN expectation can match nothing, so it refuses as well.
        if (!(std::fabs(created.value() - *expected_create_time) <= CREATE_TIME_TOLERANCE_S)) {
            log().error("refusing to close pid {}: create time mismatch (PID reused)", pid);
            return CloseOutcome::FAILED;
        }
    }

    const Posted posted = _post_close(id);
    // Every window refused the message: nothing asks the client to close, so there is nothing
    // to wait for.
    const bool asked = posted.delivered > 0 || posted.denied == 0;
    if (asked) {
        const auto first_wait = platform::wait_for_process(process, grace_s);
        if (!first_wait) {
            log().error("failed to close pid {}: {}", pid,
                        platform::format_error(first_wait.error()));
            return CloseOutcome::FAILED;
        }
        if (first_wait.value()) {
            return CloseOutcome::CLOSED;
        }
        log().info("mstsc pid {} did not close gracefully; terminating", pid);
    } else {
        log().info("mstsc pid {} refused WM_CLOSE to its windows; terminating", pid);
    }
    const auto terminated = platform::terminate_process(process, 1);
    if (terminated != win_error::SUCCESS) {
        if (has_ended(process)) {
            return CloseOutcome::CLOSED; // ended on its own meanwhile
        }
        log().error("failed to close pid {}: {}", pid, platform::format_error(terminated));
        // Neither asked nor ended by a program of less rights: it runs as administrator.
        return terminated == win_error::ACCESS_DENIED ? CloseOutcome::DENIED : CloseOutcome::FAILED;
    }
    const auto second_wait = platform::wait_for_process(process, grace_s);
    if (!second_wait) {
        log().error("failed to close pid {}: {}", pid, platform::format_error(second_wait.error()));
        return CloseOutcome::FAILED;
    }
    if (!second_wait.value()) {
        log().error("failed to close pid {}: process did not end within {} s", pid, grace_s);
        return CloseOutcome::FAILED;
    }
    return CloseOutcome::CLOSED;
}

} // namespace halvex
