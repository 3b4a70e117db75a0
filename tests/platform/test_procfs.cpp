#include "platform/standin/procfs.hpp"
#include "temp_dir.hpp"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

namespace halvex::platform::standin::procfs {
namespace {

namespace fs = std::filesystem;

// A small /proc made of files written by the test.
class FakeProc : public ::testing::Test {
protected:
    void put(const fs::path& relative, const std::string& text) {
        fs::create_directories((dir.path() / relative).parent_path());
        std::ofstream(dir.path() / relative, std::ios::binary) << text;
    }
    // A stat line whose field 22 is `start` and field 3 is `state`.
    static std::string stat_line(std::uint32_t pid, const std::string& comm, char state,
                                 std::uint64_t start) {
        std::string line = std::to_string(pid) + " (" + comm + ") " + state;
        for (int field = 4; field <= 21; ++field) {
            line += " 0";
        }
        return line + " " + std::to_string(start) + " 0 0 0\n";
    }
    void process(std::uint32_t pid, const std::string& comm, char state, std::uint64_t start) {
        put(std::to_string(pid) + "/stat", stat_line(pid, comm, state, start));
        put(std::to_string(pid) + "/comm", comm + "\n");
    }
    test::TempDir dir;
};

TEST_F(FakeProc, CreationTimeIsBootTimePlusStartTicks) {
    put("stat", "cpu  1 2 3\nbtime 1700000000\nprocesses 5\n");
    process(100, "mstsc.exe", 'S', 250);
    const auto stat = read_stat(dir.path(), 100);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->start_ticks, 250u);
    EXPECT_DOUBLE_EQ(*creation_time(dir.path(), stat->start_ticks, 100), 1700000002.5);
    EXPECT_EQ(read_comm(dir.path(), 100), "mstsc.exe");
}

TEST_F(FakeProc, CommandNamesWithBlanksAndParenthesesParse) {
    put("7/stat", stat_line(7, "a) (b c", 'R', 42));
    const auto stat = read_stat(dir.path(), 7);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->state, 'R');
    EXPECT_EQ(stat->start_ticks, 42u);
}

TEST_F(FakeProc, GarbageGivesNoAnswer) {
    put("1/stat", "garbage without parentheses");
    put("2/stat", "2 (x) S 1 2 3");
    put("3/stat", "3 (x) S 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 notanumber 0 0\n");
    put("4/comm", "");
    put("stat", "btime notanumber\n");
    for (const std::uint32_t pid : {1u, 2u, 3u, 99u}) {
        EXPECT_FALSE(read_stat(dir.path(), pid)) << pid;
    }
    EXPECT_FALSE(read_comm(dir.path(), 4));
    EXPECT_FALSE(read_boot_time(dir.path()));
    EXPECT_FALSE(creation_time(dir.path(), 5, 100));
}

TEST_F(FakeProc, ListingSkipsZombiesAndUnreadableEntries) {
    put("stat", "btime 1000\n");
    process(10, "mstsc.exe", 'S', 100);
    process(11, "MSTSC.EXE", 'R', 200);
    process(12, "mstsc.exe", 'Z', 300);
    put("13/stat", "broken");
    put("self/stat", "ignored");
    const auto entries = list_processes(dir.path(), 100);
    ASSERT_EQ(entries.size(), 2u);
    std::map<std::uint32_t, ProcessEntry> by_pid;
    for (const auto& e : entries) {
        by_pid[e.pid] = e;
    }
    EXPECT_EQ(by_pid[10], (ProcessEntry{10, "mstsc.exe", 1001.0}));
    EXPECT_EQ(by_pid[11], (ProcessEntry{11, "MSTSC.EXE", 1002.0}));
    EXPECT_FALSE(is_running(dir.path(), 12));
    EXPECT_TRUE(is_running(dir.path(), 10));
}

TEST_F(FakeProc, ListingByNameKeepsThatImageInAnyCaseWithItsTime) {
    put("stat", "btime 1000\n");
    process(10, "mstsc.exe", 'S', 100);
    process(11, "MSTSC.EXE", 'R', 200);
    process(12, "mstsc.exe", 'Z', 300);
    process(13, "mstsc.exe.bak", 'S', 400);
    process(14, "bash", 'S', 500);
    put("15/comm", "mstsc.exe\n"); // gone before its stat was read
    auto entries = list_processes_named(dir.path(), 100, "Mstsc.exe");
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.pid < b.pid; });
    EXPECT_EQ(entries,
              (std::vector<ProcessEntry>{{10, "mstsc.exe", 1001.0}, {11, "MSTSC.EXE", 1002.0}}));
    EXPECT_TRUE(list_processes_named(dir.path(), 100, "svchost.exe").empty());
}

// The cache keeps a process by its /proc entry: a reused pid is a new entry (a new inode), which
// the fixture makes by building the new folder beside the old one before swapping them.
class CachedListing : public FakeProc {
protected:
    void SetUp() override { put("stat", "btime 1000\n"); }
    void replace(std::uint32_t pid, const std::string& comm, char state, std::uint64_t start) {
        const auto fresh = dir.path() / "fresh";
        fs::create_directory(fresh);
        std::ofstream(fresh / "stat") << stat_line(pid, comm, state, start);
        std::ofstream(fresh / "comm") << comm << '\n';
        fs::remove_all(dir.path() / std::to_string(pid));
        fs::rename(fresh, dir.path() / std::to_string(pid));
    }
    // What the processes say of themselves, without a new entry: an exec or a state change.
    void rewrite(std::uint32_t pid, const std::string& comm, char state, std::uint64_t start) {
        put(std::to_string(pid) + "/stat", stat_line(pid, comm, state, start));
        put(std::to_string(pid) + "/comm", comm + "\n");
    }
    // Past the listings that read every known name again.
    void settle() {
        for (int listing = 0; listing < NamedProcessCache::NAME_READS; ++listing) {
            listed();
        }
    }
    std::map<std::uint32_t, double> listed() {
        const auto entries = cache.list();
        EXPECT_TRUE(entries);
        std::map<std::uint32_t, double> by_pid;
        for (const auto& entry : entries.value_or(std::vector<ProcessEntry>{})) {
            EXPECT_TRUE(entry.create_time);
            by_pid[entry.pid] = entry.create_time.value_or(0);
        }
        return by_pid;
    }
    NamedProcessCache cache{dir.path(), 100, "mstsc.exe"};
};

TEST_F(CachedListing, NewGoneReusedAndEndedProcessesAreSeen) {
    using Listed = std::map<std::uint32_t, double>;
    process(10, "mstsc.exe", 'S', 100);
    process(11, "bash", 'S', 200);
    process(12, "mstsc.exe", 'Z', 300);
    EXPECT_EQ(listed(), (Listed{{10, 1001.0}}));
    settle();

    process(13, "MSTSC.EXE", 'S', 400); // new
    replace(11, "mstsc.exe", 'S', 500); // bash's pid taken by a client
    EXPECT_EQ(listed(), (Listed{{10, 1001.0}, {11, 1005.0}, {13, 1004.0}}));
    settle();

    replace(10, "mstsc.exe", 'S', 600); // a client's pid taken by another client
    fs::remove_all(dir.path() / "13");  // gone
    rewrite(11, "mstsc.exe", 'Z', 500); // ended, not yet reaped
    EXPECT_EQ(listed(), (Listed{{10, 1006.0}}));
    settle();

    replace(10, "bash", 'S', 700); // a client's pid taken by another program
    EXPECT_EQ(listed(), Listed{});
}

TEST_F(CachedListing, NamesOfKnownProcessesAreReadAgainOnlyWhileNewAndAtARefresh) {
    process(20, "bash", 'S', 100); // forked, execs at once
    process(21, "bash", 'S', 200); // execs long after
    EXPECT_TRUE(listed().empty());
    rewrite(20, "mstsc.exe", 'S', 100);
    EXPECT_TRUE(listed().contains(20));
    for (int listing = 2; listing < NamedProcessCache::NAME_READS; ++listing) {
        listed();
    }
    rewrite(21, "mstsc.exe", 'S', 200);
    // A known process's name is no longer read: its comm going away changes nothing.
    fs::remove(dir.path() / "20" / "comm");
    for (int listing = NamedProcessCache::NAME_READS + 1;
         listing < NamedProcessCache::REFRESH_EVERY; ++listing) {
        EXPECT_EQ(listed(), (std::map<std::uint32_t, double>{{20, 1001.0}})) << listing;
    }
    // The refresh reads every name: 21 is found, 20's unreadable name drops it.
    EXPECT_EQ(listed(), (std::map<std::uint32_t, double>{{21, 1002.0}}));
}

TEST_F(CachedListing, AnUnreadableFolderHasNoAnswer) {
    NamedProcessCache missing(dir.path() / "nothing", 100, "mstsc.exe");
    EXPECT_FALSE(missing.list());
}

const std::string TCP_HEADER =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";

TEST_F(FakeProc, TcpTablesParseWithOwners) {
    put("net/tcp",
        TCP_HEADER +
            "   0: 0100007F:0D3D 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0  "
            "      0 1001 1 0000000000000000 100 0 0 10 0\n"
            "   1: 0100007F:C350 0100007F:0D3D 01 00000000:00000000 00:00000000 00000000     0  "
            "      0 1002 1 0000000000000000 20 4 30 10 -1\n"
            "   2: this line is garbage\n"
            "   3: 0A00A8C0:C351 0500000A:0D3D 06 00000000:00000000 03:00000000 00000000     0  "
            "      0 0 3 0000000000000000\n");
    put("net/tcp6",
        TCP_HEADER +
            "   0: 00000000000000000000000001000000:C352 00000000000000000000000001000000:0D3E 01 "
            "00000000:00000000 00:00000000 00000000     0        0 2001 1 0000000000000000\n"
            "   1: 0000000000000000FFFF00000100007F:C353 0000000000000000FFFF00000200007F:0D3D 01 "
            "00000000:00000000 00:00000000 00000000     0        0 2002 1 0000000000000000\n");
    fs::create_directories(dir.path() / "40" / "fd");
    fs::create_symlink("socket:[1002]", dir.path() / "40" / "fd" / "5");
    fs::create_symlink("/dev/null", dir.path() / "40" / "fd" / "0");
    fs::create_directories(dir.path() / "41" / "fd");
    fs::create_symlink("socket:[2001]", dir.path() / "41" / "fd" / "3");
    fs::create_symlink("socket:[junk]", dir.path() / "41" / "fd" / "4");

    const auto table = read_tcp_table(dir.path());
    ASSERT_TRUE(table.ok());
    const auto& rows = table.value();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (TcpConnection{AddressFamily::IPV4, TcpState::LISTEN, "127.0.0.1", 3389,
                                      "0.0.0.0", 0, 0}));
    EXPECT_EQ(rows[1], (TcpConnection{AddressFamily::IPV4, TcpState::ESTABLISHED, "127.0.0.1",
                                      50000, "127.0.0.1", 3389, 40}));
    EXPECT_EQ(rows[2], (TcpConnection{AddressFamily::IPV4, TcpState::TIME_WAIT, "192.168.0.10",
                                      50001, "10.0.0.5", 3389, 0}));
    EXPECT_EQ(rows[3], (TcpConnection{AddressFamily::IPV6, TcpState::ESTABLISHED, "::1", 50002,
                                      "::1", 3390, 41}));
    EXPECT_EQ(rows[4].remote_address, "::ffff:127.0.0.2");
    EXPECT_EQ(rows[4].owning_pid, 0u);
}

TEST_F(FakeProc, TcpTableThatIsNotATableFails) {
    EXPECT_FALSE(read_tcp_table(dir.path()).ok()); // missing
    put("net/tcp", "\x01\x02 binary garbage\n");
    EXPECT_EQ(read_tcp_table(dir.path()).error(), win_error::FILE_CORRUPT);
    put("net/tcp", TCP_HEADER);
    put("net/tcp6", "nonsense");
    EXPECT_FALSE(read_tcp_table(dir.path()).ok());
    fs::remove(dir.path() / "net" / "tcp6");
    EXPECT_TRUE(read_tcp_table(dir.path()).value().empty()); // no IPv6 on this machine
}

} // namespace
} // namespace halvex::platform::standin::procfs
