// FreeRDP clients in another network namespace are not this machine's clients of the server:
// two processes named xfreerdp, one of them in a namespace of its own (unshare, as root).
#include "adapters/freerdp/client_processes.hpp"
#include "child_process.hpp"
#include "eventually.hpp"
#include "temp_dir.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace halvex::freerdp {
namespace {

bool listed(pid_t pid) {
    const auto clients = list_client_processes();
    return std::any_of(clients.begin(), clients.end(),
                       [pid](const ClientProcess& c) { return c.pid == pid; });
}

TEST(ClientNamespace, OnlyClientsOfThisNetworkNamespaceAreListed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a network namespace of its own needs root";
    }
    const test::TempDir dir;
    const auto program = dir.path() / "xfreerdp"; // the name is what the list matches
    std::filesystem::copy_file("/bin/sleep", program);
    test::ChildProcess here({program.string(), "60"});
    test::ChildProcess elsewhere({"/usr/bin/unshare", "--net", program.string(), "60"});
    ASSERT_TRUE(test::eventually([&] { return listed(here.pid()); }, 10.0));
    // unshare runs the program in place of itself, under the same id.
    ASSERT_TRUE(test::eventually(
        [&] {
            return std::filesystem::read_symlink("/proc/" + std::to_string(elsewhere.pid()) +
                                                 "/exe") == program;
        },
        10.0));
    EXPECT_FALSE(listed(elsewhere.pid()));
}

} // namespace
} // namespace halvex::freerdp
