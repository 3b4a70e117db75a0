/*
 * Runs real child processes and checks how they are listed, opened, waited for, ended and created.
 * Tests on an existing child first wait until it has become its program, then work through a
 * handle opened by pid. The creation test instead starts a script that records what it was given,
 * and reads those files once the script has ended.
 */
#include "child_process.hpp"
#include "platform/process.hpp"
#include "standin_root.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <pthread.h>
#include <sstream>

namespace halvex::platform {
namespace {

// Seconds since the epoch with fractions, the same scale as the creation times it is compared
// with.
double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The child has exec'd its program once it carries that program's name.
void wait_for_exec(pid_t pid, const std::string& name) {
    // Between fork and exec the child still has the test's name. After about five seconds this
    // returns without a word, and the checks that follow are left to fail.
    for (int i = 0; i < 500; ++i) {
        if (const auto handle = open_process(static_cast<std::uint32_t>(pid));
            handle.ok() && process_image_name(handle.value()).value() == name) {
            return;
        }
        ::usleep(10'000);
    }
}

// Searches a fresh listing on each call, so it also shows that a process has gone.
std::optional<ProcessEntry> find(std::uint32_t pid) {
    for (const auto& entry : list_processes().value()) {
        if (entry.pid == pid) {
            return entry;
        }
    }
    return std::nullopt;
}

TEST(Processes, LiveChildIsListedWithNameAndStableCreationTime) {
    test::ChildProcess child({"sleep", "30"});
    wait_for_exec(child.pid(), "sleep");
    const auto pid = static_cast<std::uint32_t>(child.pid());
    const auto first = find(pid);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->image_name, "sleep");
    ASSERT_TRUE(first->create_time);
    EXPECT_NEAR(*first->create_time, now(), 5.0);

    const auto handle = open_process(pid);
    ASSERT_TRUE(handle.ok());
    EXPECT_EQ(handle.value().pid(), pid);
    EXPECT_EQ(process_image_name(handle.value()).value(), "sleep");
    // The handle and the listing each work out the time for themselves, so they are compared with
    // a tolerance rather than for equality.
    EXPECT_NEAR(process_create_time(handle.value()).value(), *first->create_time, 2.0);
    EXPECT_NEAR(*find(pid)->create_time, *first->create_time, 2.0);
}

TEST(Processes, WaitTimesOutThenSeesTheEndAfterTerminate) {
    test::ChildProcess child({"sleep", "30"});
    wait_for_exec(child.pid(), "sleep");
    const auto handle = open_process(static_cast<std::uint32_t>(child.pid()));
    ASSERT_TRUE(handle.ok());
    // Running out of time is a normal answer of false, not an error.
    EXPECT_EQ(wait_for_process(handle.value(), 0.05).value(), false);
    EXPECT_EQ(terminate_process(handle.value(), 1), win_error::SUCCESS);
    // Still our unreaped child: a zombie has ended all the same.
    EXPECT_EQ(wait_for_process(handle.value(), 5.0).value(), true);
    // The ended child keeps its pid until it is reaped, yet it is neither listed nor openable by
    // id any more.
    EXPECT_FALSE(find(static_cast<std::uint32_t>(child.pid())));
    EXPECT_EQ(open_process(static_cast<std::uint32_t>(child.pid())).error(),
              win_error::INVALID_PARAMETER);
    // The handle still answers for the ended process.
    EXPECT_EQ(process_image_name(handle.value()).value(), "sleep");
    // Ending a process twice is refused with this code, which tells cleanup code that nothing is
    // left to end.
    EXPECT_EQ(terminate_process(handle.value(), 1), win_error::ACCESS_DENIED);
}

TEST(Processes, OpeningAnUnknownIdFails) {
    EXPECT_EQ(open_process(0).error(), win_error::INVALID_PARAMETER);
    // Linux pids stay below 4194304, so this id cannot belong to a process.
    EXPECT_EQ(open_process(0x7ffffff0).error(), win_error::INVALID_PARAMETER);
}

TEST(Processes, CreatedProgramRunsDetachedWithoutInheritedHandlesAndLeavesNoZombie) {
    test::StandinRoot root;
    const auto out = root.path() / "out.txt";
    const auto script = root.path() / "System32" / "prog";
    std::filesystem::create_directories(script.parent_path());
    // The script leaves three files named after its first argument: its open descriptors, its
    // signal masks, and its arguments each followed by a bar.
    std::ofstream(script)
        << "#!/bin/sh\nls /proc/$$/fd > \"$1.fds\"\n"
           "grep -E 'SigBlk|SigIgn' /proc/self/status > \"$1.sig\"\nprintf '%s|' \"$@\" > "
           "\"$1\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // A descriptor the test leaves inheritable: the program must not get it.
    const int null_fd = ::open("/dev/null", O_RDONLY);
    // F_DUPFD returns the lowest free number from 50 up and leaves close-on-exec off. A number
    // that high is easy to tell from those the shell opens for itself.
    const int leaked = ::fcntl(null_fd, F_DUPFD, 50);
    ::close(null_fd);
    ASSERT_GE(leaked, 50);

    // Signal settings of the launching thread are not passed on either.
    sigset_t blocked;
    // Blocked and ignored signals survive an exec, unlike handlers, so a program would inherit
    // both unless they are reset.
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    const auto previous_pipe = std::signal(SIGPIPE, SIG_IGN);

    const std::string windows_path = root.path().string() + "\\System32\\prog";
    auto started = create_process(windows_path, {out.string(), "a b", ""});
    ::close(leaked);
    // The old settings come back before the first assertion about the launch, because a failed
    // ASSERT leaves the function at once.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::signal(SIGPIPE, previous_pipe);
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_NE(started.value().pid(), static_cast<std::uint32_t>(::getpid()));
    ASSERT_EQ(wait_for_process(started.value(), 10.0).value(), true);
    std::stringstream args;
    args << std::ifstream(out).rdbuf();
    // The empty third argument shows as the second of the two closing bars, and the blank in the
    // second has not split it.
    EXPECT_EQ(args.str(), out.string() + "|a b||");
    std::stringstream fds;
    fds << std::ifstream(out.string() + ".fds").rdbuf();
    std::vector<int> numbers;
    for (int fd; fds >> fd;) {
        numbers.push_back(fd);
    }
    // Without this check a missing or empty listing would pass the next one, since it contains no
    // leaked descriptor either.
    EXPECT_FALSE(numbers.empty());
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), leaked), 0) << fds.str();
    EXPECT_FALSE(find(started.value().pid()));
    // Signals the C library reserves for itself (32 up to SIGRTMIN) cannot be reset from user
    // code; whatever the test's own parent left on them is not ours to judge.
    std::uint64_t reserved = 0;
    for (int signal = 32; signal < SIGRTMIN; ++signal) {
        // In these masks signal n is bit n-1, so signal 32 is bit 31.
        reserved |= std::uint64_t{1} << (signal - 1);
    }
    std::ifstream signals(out.string() + ".sig");
    std::map<std::string, std::uint64_t> masks;
    for (std::string name, hex; signals >> name >> hex;) {
        // The masks are printed in hexadecimal; reserved signals are cleared so that the
        // comparison covers the rest.
        masks[name] = std::stoull(hex, nullptr, 16) & ~reserved;
    }
    EXPECT_EQ(masks, (std::map<std::string, std::uint64_t>{{"SigBlk:", 0}, {"SigIgn:", 0}}));
}

TEST(Processes, MissingProgramFailsWithFileNotFound) {
    test::StandinRoot root;
    const auto result = create_process((root.path() / "System32" / "mstsc.exe").string(), {});
    // The caller learns of the missing program from the call itself, not from a child that starts
    // and then exits.
    EXPECT_EQ(result.error(), win_error::FILE_NOT_FOUND);
}

} // namespace
} // namespace halvex::platform
