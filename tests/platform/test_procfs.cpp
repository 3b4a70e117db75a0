/*
 * Checks what is read from a /proc folder: start times, names, logon sessions, process listings
 * and the pid that owns a socket. Apart from the last test, which uses real sockets and forked
 * children, the tests build a small /proc in a temporary folder and change its files between
 * reads. The caches for process listings and socket owners carry knowledge from call to call, so
 * in their tests the number of calls made before a change decides what is read again. Their
 * answers are held against lists written out by hand or against a fresh read.
 */
#include "platform/standin/procfs.hpp"
#include "temp_dir.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <set>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace halvex::platform::standin::procfs {
namespace {

namespace fs = std::filesystem;

// A small /proc made of files written by the test.
class FakeProc : public ::testing::Test {
protected:
    // Replaces earlier content and creates missing folders. The whole string is written, NUL bytes
    // included, which the environment blocks need, and the stream closes at the end of the
    // statement, so the next read sees the text.
    void put(const fs::path& relative, const std::string& text) {
        fs::create_directories((dir.path() / relative).parent_path());
        std::ofstream(dir.path() / relative, std::ios::binary) << text;
    }
    // A stat line whose field 22 is `start` and field 3 is `state`.
    static std::string stat_line(std::uint32_t pid, const std::string& comm, char state,
                                 std::uint64_t start) {
        // Pid, name and state are fields 1 to 3. The loop adds 18 zeros for fields 4 to 21, which
        // puts start at field 22, and more zeros follow it so that it is not the last field.
        std::string line = std::to_string(pid) + " (" + comm + ") " + state;
        for (int field = 4; field <= 21; ++field) {
            line += " 0";
        }
        return line + " " + std::to_string(start) + " 0 0 0\n";
    }
    // Writes just what a listing by name needs. Until login() is called the process has neither an
    // environment nor an audit session to read.
    void process(std::uint32_t pid, const std::string& comm, char state, std::uint64_t start) {
        put(std::to_string(pid) + "/stat", stat_line(pid, comm, state, start));
        put(std::to_string(pid) + "/comm", comm + "\n");
    }
    // A logon session as the login leaves it: the environment block, and the audit session
    // unless absent.
    void login(std::uint32_t pid, const std::string& environment,
               const std::optional<std::string>& audit) {
        put(std::to_string(pid) + "/environ", environment);
        // Without audit no file is written, but one left by an earlier call for the same pid
        // stays, so a test of an absent audit session needs a new pid.
        if (audit) {
            put(std::to_string(pid) + "/sessionid", *audit);
        }
    }
    test::TempDir dir;
};

TEST_F(FakeProc, CreationTimeIsBootTimePlusStartTicks) {
    put("stat", "cpu  1 2 3\nbtime 1700000000\nprocesses 5\n");
    process(100, "mstsc.exe", 'S', 250);
    const auto stat = read_stat(dir.path(), 100);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->start_ticks, 250u);
    // 250 ticks at 100 per second are 2.5 seconds, which added to the boot time of 1700000000 give
    // 1700000002.5.
    EXPECT_DOUBLE_EQ(*creation_time(dir.path(), stat->start_ticks, 100), 1700000002.5);
    EXPECT_EQ(read_comm(dir.path(), 100), "mstsc.exe");
}

TEST_F(FakeProc, CommandNamesWithBlanksAndParenthesesParse) {
    // The line reads "7 (a) (b c) R". The name itself contains a closing parenthesis and a blank,
    // so the fields have to be counted from the last parenthesis; from the first one the state
    // would come out as "(".
    put("7/stat", stat_line(7, "a) (b c", 'R', 42));
    const auto stat = read_stat(dir.path(), 7);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->state, 'R');
    EXPECT_EQ(stat->start_ticks, 42u);
}

TEST_F(FakeProc, GarbageGivesNoAnswer) {
    put("1/stat", "garbage without parentheses");
    // Entry 1 has no parentheses, this one ends before the start time, and entry 3 has text in its
    // place. Pid 99, asked for below, has no folder at all.
    put("2/stat", "2 (x) S 1 2 3");
    put("3/stat", "3 (x) S 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 notanumber 0 0\n");
    put("4/comm", "");
    put("stat", "btime notanumber\n");
    for (const std::uint32_t pid : {1u, 2u, 3u, 99u}) {
        EXPECT_FALSE(read_stat(dir.path(), pid)) << pid;
    }
    EXPECT_FALSE(read_comm(dir.path(), 4));
    EXPECT_FALSE(read_boot_time(dir.path()));
    // Without a boot time there is nothing to add the ticks to, so the answer is absent instead of
    // a time counted from 0.
    EXPECT_FALSE(creation_time(dir.path(), 5, 100));
}

TEST_F(FakeProc, ListingSkipsZombiesAndUnreadableEntries) {
    put("stat", "btime 1000\n");
    process(10, "mstsc.exe", 'S', 100);
    process(11, "MSTSC.EXE", 'R', 200);
    // A zombie still has its folder and name, so its state has to be read to leave it out. Entry
    // 13 drops out for its broken stat, and "self" because it is not a pid.
    process(12, "mstsc.exe", 'Z', 300);
    put("13/stat", "broken");
    put("self/stat", "ignored");
    const auto entries = list_processes(dir.path(), 100);
    ASSERT_EQ(entries.size(), 2u);
    // Folder entries come in no fixed order, so the entries are looked up by pid. Start ticks of
    // 100 and 200 are 1 and 2 seconds after the boot time of 1000.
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
    // The whole name has to match; a longer one that begins with it does not count.
    process(13, "mstsc.exe.bak", 'S', 400);
    process(14, "bash", 'S', 500);
    put("15/comm", "mstsc.exe\n"); // gone before its stat was read
    auto entries = list_processes_named(dir.path(), 100, "Mstsc.exe");
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.pid < b.pid; });
    // Case is ignored for the match, but each entry keeps the name as its comm file spells it, so
    // 11 comes back in capitals.
    EXPECT_EQ(entries,
              (std::vector<ProcessEntry>{{10, "mstsc.exe", 1001.0}, {11, "MSTSC.EXE", 1002.0}}));
    EXPECT_TRUE(list_processes_named(dir.path(), 100, "svchost.exe").empty());
}

TEST_F(FakeProc, LogonSessionIsTheAuditSessionElseTheLoginsVariableElseOneForAll) {
    using namespace std::string_literals;
    // The sources are tried in the order audit session, variable, "0". 4294967295 marks an audit
    // session that is not set, and a value with a blank or a semicolon is passed over like a
    // missing one: "7;x" gives way to c4, and "a b" to "0". The s suffix keeps the NUL bytes
    // inside the literals, which would otherwise end at the first one.
    const struct {
        const char* what;
        std::string environment;
        std::optional<std::string> audit;
        std::string expected;
    } cases[] = {
        {"audit session over the variable", "PATH=/bin\0XDG_SESSION_ID=c2\0HOME=/h\0"s, "7", "7"},
        {"audit session", "PATH=/bin\0NOT_XDG_SESSION_ID=9\0"s, "7", "7"},
        {"variable without an audit session", "PATH=/bin\0XDG_SESSION_ID=c2\0"s, "4294967295",
         "c2"},
        {"variable last, unterminated", "PATH=/bin\0XDG_SESSION_ID=5"s, "4294967295", "5"},
        {"variable without audit support", "XDG_SESSION_ID=c3\0"s, std::nullopt, "c3"},
        {"unsafe variable", "XDG_SESSION_ID=a b\0"s, "4294967295", "0"},
        {"unsafe audit session", "XDG_SESSION_ID=c4\0"s, "7;x", "c4"},
        {"no audit session set", "PATH=/bin\0"s, "4294967295", "0"},
        {"no audit support", ""s, std::nullopt, "0"},
    };
    std::uint32_t pid = 100;
    for (const auto& c : cases) {
        // Each case gets a new pid, so no sessionid file from an earlier case is found where audit
        // is absent.
        login(++pid, c.environment, c.audit);
        EXPECT_EQ(read_logon_session(dir.path(), pid), c.expected) << c.what;
    }
    // Another user's (an elevated client, say): its environment cannot be read, its audit
    // session can, and that is its session.
    put("200/sessionid", "7");
    EXPECT_EQ(read_logon_session(dir.path(), 200), "7");
    // Without an audit session nothing tells its session.
    put("201/sessionid", "4294967295");
    // No answer is different from "0". With a readable environment that lacks the variable the
    // process counts as part of the one shared session; here the environment cannot be read, so
    // the session stays unknown.
    EXPECT_EQ(read_logon_session(dir.path(), 201), std::nullopt);
}

// Two processes of one login, one started where the login manager's variable is unset (a user
// unit, `env -i`, cron): one session where the login set an audit session, and where it did not,
// the variable alone tells them apart.
TEST_F(FakeProc, TwoProcessesOfOneLoginAreOneSession) {
    using namespace std::string_literals;
    put("stat", "btime 1000\n");
    const auto pids = [](std::vector<ProcessEntry> entries) {
        std::set<std::uint32_t> found;
        for (const auto& e : entries) {
            found.insert(e.pid);
        }
        return found;
    };
    using Pids = std::set<std::uint32_t>;
    process(10, "mstsc.exe", 'S', 100);
    login(10, "XDG_SESSION_ID=c7\0"s, "7090");
    process(11, "mstsc.exe", 'S', 200);
    login(11, "PATH=/bin\0"s, "7090");
    // Process 11 lacks the variable and is listed all the same, because the audit session comes
    // first for both.
    EXPECT_EQ(pids(list_processes_named(dir.path(), 100, "mstsc.exe", "7090")), (Pids{10, 11}));
    NamedProcessCache audited(dir.path(), 100, "mstsc.exe");
    EXPECT_EQ(pids(audited.list("7090").value()), (Pids{10, 11}));

    // The same two processes, now without an audit session: 10 falls back to its variable, and 11,
    // which has none, to "0".
    login(10, "XDG_SESSION_ID=c7\0"s, "4294967295");
    login(11, "PATH=/bin\0"s, "4294967295");
    EXPECT_EQ(pids(list_processes_named(dir.path(), 100, "mstsc.exe", "c7")), Pids{10});
    EXPECT_EQ(pids(list_processes_named(dir.path(), 100, "mstsc.exe", "0")), Pids{11});
    // A second cache, so that nothing the first one learned under session 7090 can answer here.
    NamedProcessCache unaudited(dir.path(), 100, "mstsc.exe");
    EXPECT_EQ(pids(unaudited.list("c7").value()), Pids{10});
}

TEST_F(FakeProc, ListingsOfASessionHoldOnlyItsProcesses) {
    using namespace std::string_literals;
    put("stat", "btime 1000\n");
    process(10, "mstsc.exe", 'S', 100);
    login(10, "XDG_SESSION_ID=c1\0"s, "4294967295");
    process(11, "mstsc.exe", 'S', 200); // the same user's client at the console
    login(11, "XDG_SESSION_ID=c2\0"s, "4294967295");
    // It has no environment and no audit session, so its session is unknown. The listings for c1
    // and c2 leave it out, and it appears only where no session is asked for.
    process(12, "mstsc.exe", 'S', 300); // another user's
    process(13, "bash", 'S', 400);
    login(13, "XDG_SESSION_ID=c1\0"s, std::nullopt);
    const auto pids = [](std::vector<ProcessEntry> entries) {
        std::set<std::uint32_t> found;
        for (const auto& e : entries) {
            found.insert(e.pid);
        }
        return found;
    };
    using Pids = std::set<std::uint32_t>;
    EXPECT_EQ(pids(list_processes_named(dir.path(), 100, "mstsc.exe", "c1")), Pids{10});
    EXPECT_EQ(pids(list_processes_named(dir.path(), 100, "mstsc.exe", "c2")), Pids{11});
    EXPECT_EQ(pids(list_processes(dir.path(), 100, "c1")), (Pids{10, 13}));
    EXPECT_EQ(pids(list_processes_named(dir.path(), 100, "mstsc.exe")), (Pids{10, 11, 12}));

    NamedProcessCache cache(dir.path(), 100, "mstsc.exe");
    // The names are read afresh at listing REFRESH_EVERY, so this count goes through that refresh
    // and one listing beyond it. The session must be respected for kept entries as well as for
    // those just read.
    for (int listing = 0; listing < NamedProcessCache::REFRESH_EVERY + 1; ++listing) {
        EXPECT_EQ(pids(cache.list("c1").value()), Pids{10}) << listing;
    }
}

// The cache keeps a process by its /proc entry: a reused pid is a new entry (a new inode), which
// the fixture makes by building the new folder beside the old one before swapping them.
class CachedListing : public FakeProc {
protected:
    void SetUp() override { put("stat", "btime 1000\n"); }
    void replace(std::uint32_t pid, const std::string& comm, char state, std::uint64_t start) {
        // While both folders exist they cannot share an inode. If the old one were removed first,
        // the file system could give its inode to the new one, and the cache would take it for the
        // same process.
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
        // After these listings the processes now present are no longer new, so a change made next
        // is tested against kept entries rather than against names that are being read anyway.
        for (int listing = 0; listing < NamedProcessCache::NAME_READS; ++listing) {
            listed();
        }
    }
    // Maps each pid to its creation time, because the pid alone would not show that another
    // process has taken it over. A failed listing is reported by the EXPECT and then counts as
    // empty, so the test can go on.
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
    // The base class and its dir are built before this member, so the path is ready when the cache
    // takes it.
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
    // Pid 11 was already known as bash, so it can be found only if the new entry makes the cache
    // read the name again. Its time comes from the new start: 500 ticks are 5 seconds after 1000.
    EXPECT_EQ(listed(), (Listed{{10, 1001.0}, {11, 1005.0}, {13, 1004.0}}));
    settle();

    replace(10, "mstsc.exe", 'S', 600); // a client's pid taken by another client
    fs::remove_all(dir.path() / "13");  // gone
    rewrite(11, "mstsc.exe", 'Z', 500); // ended, not yet reaped
    // Pid 10 keeps its number and name, and the time moves from 1001 to 1006. Pid 11 keeps its
    // entry and name as well, so it is the new state in its stat that takes it off the list.
    EXPECT_EQ(listed(), (Listed{{10, 1006.0}}));
    settle();

    replace(10, "bash", 'S', 700); // a client's pid taken by another program
    // Holding on to the earlier answer for pid 10 would list bash as a client.
    EXPECT_EQ(listed(), Listed{});
}

TEST_F(CachedListing, NamesOfKnownProcessesAreReadAgainOnlyWhileNewAndAtARefresh) {
    process(20, "bash", 'S', 100); // forked, execs at once
    process(21, "bash", 'S', 200); // execs long after
    EXPECT_TRUE(listed().empty());
    // The next call is the second listing, at which 20 still counts as new, so its changed name is
    // noticed.
    rewrite(20, "mstsc.exe", 'S', 100);
    EXPECT_TRUE(listed().contains(20));
    // Two listings are done, and NAME_READS - 2 more bring the count to NAME_READS. From then on
    // known names are left alone until the refresh.
    for (int listing = 2; listing < NamedProcessCache::NAME_READS; ++listing) {
        listed();
    }
    // The change comes just after the last listing that reads the name of 21, so it stays unseen
    // until the refresh.
    rewrite(21, "mstsc.exe", 'S', 200);
    // A known process's name is no longer read: its comm going away changes nothing.
    fs::remove(dir.path() / "20" / "comm");
    // The index is the number of the call being made, which makes the call after the loop number
    // REFRESH_EVERY.
    for (int listing = NamedProcessCache::NAME_READS + 1;
         listing < NamedProcessCache::REFRESH_EVERY; ++listing) {
        EXPECT_EQ(listed(), (std::map<std::uint32_t, double>{{20, 1001.0}})) << listing;
    }
    // The refresh reads every name: 21 is found, 20's unreadable name drops it.
    EXPECT_EQ(listed(), (std::map<std::uint32_t, double>{{21, 1002.0}}));
}

TEST_F(CachedListing, AnUnreadableFolderHasNoAnswer) {
    // A failure has to be told apart from an empty list, or a caller would take an unreadable
    // folder to mean that no such process runs.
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
    // Each group of eight hex digits is reversed on its own. The last group 01000000 becomes
    // 00000001, which gives ::1, and FFFF0000 becomes 0000FFFF, which gives the mapped form
    // ::ffff:127.0.0.2.
    put("net/tcp6",
        TCP_HEADER +
            "   0: 00000000000000000000000001000000:C352 00000000000000000000000001000000:0D3E 01 "
            "00000000:00000000 00:00000000 00000000     0        0 2001 1 0000000000000000\n"
            "   1: 0000000000000000FFFF00000100007F:C353 0000000000000000FFFF00000200007F:0D3D 01 "
            "00000000:00000000 00:00000000 00000000     0        0 2002 1 0000000000000000\n");
    // A socket's owner is the process whose fd folder has a link naming its inode, so 1002 belongs
    // to 40 and 2001 to 41. The links point to nothing real, as their text is what counts. The one
    // to /dev/null and the one without a number must be passed over.
    fs::create_directories(dir.path() / "40" / "fd");
    fs::create_symlink("socket:[1002]", dir.path() / "40" / "fd" / "5");
    fs::create_symlink("/dev/null", dir.path() / "40" / "fd" / "0");
    fs::create_directories(dir.path() / "41" / "fd");
    fs::create_symlink("socket:[2001]", dir.path() / "41" / "fd" / "3");
    fs::create_symlink("socket:[junk]", dir.path() / "41" / "fd" / "4");

    const auto table = read_tcp_table(dir.path());
    ASSERT_TRUE(table.ok());
    const auto& rows = table.value();
    // Six lines follow the two headers and one is garbage. A bad line costs only itself, and the
    // IPv4 rows come before the IPv6 ones.
    ASSERT_EQ(rows.size(), 5u);
    // The last field is the owner, and 0 means that none was found: no link names inode 1001, and
    // the TIME_WAIT row below has inode 0.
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
    // It is the missing header that makes this no table. The header alone, written next, is a
    // valid table without rows.
    put("net/tcp", "\x01\x02 binary garbage\n");
    EXPECT_EQ(read_tcp_table(dir.path()).error(), win_error::FILE_CORRUPT);
    put("net/tcp", TCP_HEADER);
    // The IPv4 table is valid by now, so this failure comes from the IPv6 one alone.
    put("net/tcp6", "nonsense");
    EXPECT_FALSE(read_tcp_table(dir.path()).ok());
    // A missing tcp6 counts as no connections, while a missing tcp, tried first above, is an
    // error.
    fs::remove(dir.path() / "net" / "tcp6");
    EXPECT_TRUE(read_tcp_table(dir.path()).value().empty()); // no IPv6 on this machine
}

// One family's table that cannot be read leaves the other's connections, and says which failed.
TEST_F(FakeProc, ATcpTableThatCannotBeReadLeavesTheOtherOne) {
    const std::string v4_row =
        "   0: 0100007F:C350 0100007F:0D3D 01 00000000:00000000 00:00000000 00000000     0  "
        "      0 1002 1 0000000000000000 20 4 30 10 -1\n";
    const std::string v6_row =
        "   0: 00000000000000000000000001000000:C352 00000000000000000000000001000000:0D3D 01 "
        "00000000:00000000 00:00000000 00000000     0        0 2001 1 0000000000000000\n";
    SocketOwnerCache owners(dir.path());
    put("net/tcp", TCP_HEADER + v4_row);
    put("net/tcp6", "nonsense");
    // Rows and one error per family are returned side by side, whereas read_tcp_table fails as a
    // whole when one of its tables is bad.
    auto tables = read_tcp_tables(dir.path(), owners);
    ASSERT_EQ(tables.connections.size(), 1u);
    EXPECT_EQ(tables.connections[0].remote_address, "127.0.0.1");
    EXPECT_EQ(tables.ipv4_error, std::nullopt);
    EXPECT_EQ(tables.ipv6_error, win_error::FILE_CORRUPT);

    fs::remove(dir.path() / "net" / "tcp");
    put("net/tcp6", TCP_HEADER + v6_row);
    // The owners object is the same as before, so it must cope with a table that has gone and
    // another that is now readable.
    tables = read_tcp_tables(dir.path(), owners);
    ASSERT_EQ(tables.connections.size(), 1u);
    EXPECT_EQ(tables.connections[0].remote_address, "::1");
    EXPECT_TRUE(tables.ipv4_error);
    EXPECT_EQ(tables.ipv6_error, std::nullopt);

    fs::remove(dir.path() / "net" / "tcp6"); // no IPv6 on this machine: no failure of it
    // The IPv4 table is still missing at this point, so just the IPv6 error is looked at.
    EXPECT_EQ(read_tcp_tables(dir.path(), owners).ipv6_error, std::nullopt);
}

// The kept owners beside a fresh walk of every fd folder, on a fake /proc changed between reads.
class CachedOwners : public FakeProc {
protected:
    // One established IPv4 row per inode, on local ports 50000 and up.
    void table(const std::vector<std::uint64_t>& inodes) {
        std::string text = TCP_HEADER;
        for (std::size_t i = 0; i < inodes.size(); ++i) {
            char line[200];
            // The local port grows with the index, from C350 for 50000 upwards, which keeps the
            // rows distinct. They stand in the order of inodes, so the expected pids can be
            // matched by position.
            std::snprintf(line, sizeof line,
                          "%4zu: 0100007F:%04zX 0100007F:0D3D 01 00000000:00000000 00:00000000 "
                          "00000000     0        0 %llu 1 0000000000000000\n",
                          i, 50000 + i, static_cast<unsigned long long>(inodes[i]));
            text += line;
        }
        put("net/tcp", text);
    }
    void hold(std::uint32_t pid, int fd, std::uint64_t inode) {
        const auto folder = dir.path() / std::to_string(pid) / "fd";
        fs::create_directories(folder);
        // create_symlink fails on a name that exists, so an earlier link on this fd goes first.
        // Removing one that is not there is no error, which lets hold() serve for new and reused
        // fds alike.
        fs::remove(folder / std::to_string(fd));
        fs::create_symlink("socket:[" + std::to_string(inode) + "]", folder / std::to_string(fd));
    }
    void drop(std::uint32_t pid, int fd) {
        fs::remove(dir.path() / std::to_string(pid) / "fd" / std::to_string(fd));
    }
    // One pid per row in table order, with 0 where no owner was found.
    static std::vector<std::uint32_t> pids(const Result<std::vector<TcpConnection>>& table) {
        std::vector<std::uint32_t> result;
        for (const auto& row : table.value()) {
            result.push_back(row.owning_pid);
        }
        return result;
    }
    // cached() goes through the kept owners and changes what they know; fresh() has no state and
    // searches the fd folders anew.
    std::vector<std::uint32_t> cached() { return pids(read_tcp_table(dir.path(), owners)); }
    std::vector<std::uint32_t> fresh() const { return pids(read_tcp_table(dir.path())); }

    SocketOwnerCache owners{dir.path()};
};

TEST_F(CachedOwners, NewClosedMovedAndReusedSocketsAreFollowed) {
    using Pids = std::vector<std::uint32_t>;
    struct Step {
        const char* what;
        std::vector<std::uint64_t> inodes;
        std::function<void()> change;
        Pids expected;
    };
    // The steps build on each other: the fd folders and the kept owners carry over from one to the
    // next, while the table is written anew each time. Pids are expected in the order of the
    // step's inodes.
    const std::vector<Step> steps = {
        {"first read",
         {1001, 1002, 0},
         [this] {
             hold(40, 5, 1001);
             hold(41, 3, 1002);
             hold(41, 4, 0); // inode 0 is no one's, whatever a link says
             fs::create_directories(dir.path() / "39" / "fd");
             fs::create_symlink("/dev/null", dir.path() / "39" / "fd" / "0");
         },
         {40, 41, 0}},
        {"a new connection", {1001, 1002, 1003}, [this] { hold(42, 7, 1003); }, {40, 41, 42}},
        {"closed, and a new socket that cannot be seen",
         {1002, 1004},
         [this] {
             // Inode 1001 leaves the table along with its link. Inode 1004 is new and no link
             // names it, so it gets 0 and must not inherit the pid of a socket that has just
             // closed.
             drop(40, 5);
             drop(42, 7);
         },
         {41, 0}},
        {"a new socket on a closed one's fd",
         {1002, 1005},
         [this] { hold(40, 5, 1005); },
         {41, 40}},
        {"handed to another process",
         {1002, 1005},
         [this] {
             // Inode 1002 stays in the table while its link moves, so a kept owner has to be
             // checked against its link before it is used; otherwise 41 would still be reported.
             drop(41, 3);
             hold(44, 9, 1002);
         },
         {44, 40}},
        {"its first owner's pid and fd reused for another socket",
         {1002, 1005, 1006},
         [this] {
             // Pid 41 and fd 3 are where 1002 was first found. The link there now names 1006, so
             // the inode in it has to be compared; that the pid and the fd exist proves nothing.
             fs::remove_all(dir.path() / "41");
             hold(41, 3, 1006);
         },
         {44, 40, 41}},
    };
    for (const auto& step : steps) {
        // Links and table are both changed before either read, so the two reads see the same
        // state.
        step.change();
        table(step.inodes);
        EXPECT_EQ(cached(), step.expected) << step.what;
        // The fresh walk confirms that the expected pids are what the folders say, so a failure
        // above without one here points to the kept owners.
        EXPECT_EQ(fresh(), step.expected) << step.what;
    }
}

TEST_F(CachedOwners, SocketsWithoutAnOwnerAreLookedForAgainOnlyAtARetry) {
    using Pids = std::vector<std::uint32_t>;
    table({2001});
    EXPECT_EQ(cached(), Pids{0});
    hold(50, 4, 2001); // from now on a walk would find it
    // The first call found no owner. Calls 2 to RETRY_EVERY - 1 answer 0 from memory although the
    // link exists by now, and the call after the loop, number RETRY_EVERY, searches again and
    // finds 50.
    for (int call = 2; call < SocketOwnerCache::RETRY_EVERY; ++call) {
        EXPECT_EQ(cached(), Pids{0}) << call;
    }
    EXPECT_EQ(cached(), Pids{50});

    // Forgotten with its row: found at once when it shows again.
    table({2002});
    EXPECT_EQ(cached(), Pids{0});
    table({});
    EXPECT_EQ(cached(), Pids{});
    hold(51, 4, 2002);
    table({2002});
    EXPECT_EQ(cached(), Pids{51});

    // Taken in passing by a walk for another socket (one that is never found, so that the walk
    // goes through every folder whatever their order).
    table({2003});
    EXPECT_EQ(cached(), Pids{0});
    hold(52, 4, 2003);
    // Inode 2003 alone would not be searched for again yet. The new inode 2004 starts a walk,
    // which comes past the link of 52 and settles 2003 too, while 2004 has no holder and stays 0.
    table({2003, 2004});
    EXPECT_EQ(cached(), (Pids{52, 0}));
}

// A socket closed with its holder.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { reset(); }
    // The source is left with -1, so the descriptor is closed once, by the object that now holds
    // it.
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&&) = delete;
    // The member is set to -1 as the descriptor is closed, so a second call, or the destructor
    // after a reset, does nothing. It gives up this process's copy only: a child forked earlier
    // keeps the socket open.
    void reset() {
        if (fd_ >= 0) {
            ::close(std::exchange(fd_, -1));
        }
    }
    int fd() const { return fd_; }
    // Asks the kernel, so it has to be called while the socket is open. It reads an IPv4 address
    // and returns the port in host byte order.
    std::uint16_t port() const {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }

private:
    int fd_;
};

// A child that holds what it inherited until killed with its test.
class Holder {
public:
    // The child gets a copy of each descriptor that is open at this moment, so the place where a
    // Holder is created decides which sockets it owns. Close-on-exec makes no difference, as the
    // child runs no other program.
    Holder() : pid_(::fork()) {
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The child must not leave the constructor, or it would run the rest of the test a
            // second time. pause() returns after a handled signal, hence the loop.
            while (true) {
                ::pause();
            }
        }
    }
    ~Holder() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would kill and reap the same pid twice, and by the second time that pid may belong to
    // another process.
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

private:
    pid_t pid_;
};

TEST(TcpOwners, KeptOwnersOfRealSocketsEqualAFullWalk) {
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.fd(), 16), 0);
    const auto port = listener.port();
    // The bind above used port 0, so the kernel chose one. It is put into address here, which the
    // connect helper uses as its target.
    address.sin_port = htons(port);
    const auto connect = [&] {
        Socket client(::socket(AF_INET, SOCK_STREAM, 0));
        EXPECT_EQ(::connect(client.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return client;
    };
    // A connect succeeds as soon as the listener's backlog has taken the connection, so one thread
    // can connect first and accept afterwards without blocking.
    const auto accept = [&] { return Socket(::accept(listener.fd(), nullptr, nullptr)); };

    using Key = std::tuple<AddressFamily, std::string, std::uint16_t, std::string, std::uint16_t>;
    // Connections of other programs may change between two reads, so only rows with the test's
    // port at either end are compared. The map makes the order of the rows irrelevant.
    const auto ours = [&](const Result<std::vector<TcpConnection>>& table) {
        std::map<Key, std::pair<TcpState, std::uint32_t>> rows;
        for (const auto& row : table.value()) {
            if (row.local_port == port || row.remote_port == port) {
                rows[{row.family, row.local_address, row.local_port, row.remote_address,
                      row.remote_port}] = {row.state, row.owning_pid};
            }
        }
        return rows;
    };
    // The owner of our connection from local port `local`, and both reads agreeing.
    SocketOwnerCache owners(PROC_ROOT);
    const auto check = [&](const char* what, std::uint16_t local, std::uint32_t expected) {
        const auto kept = ours(read_tcp_table(PROC_ROOT, owners));
        const auto walked = ours(read_tcp_table(PROC_ROOT));
        EXPECT_EQ(kept, walked) << what;
        const Key key{AddressFamily::IPV4, "127.0.0.1", local, "127.0.0.1", port};
        ASSERT_TRUE(kept.contains(key)) << what;
        EXPECT_EQ(kept.at(key).second, expected) << what;
        // Forked children have the listener open too, and the owner expected for it is the test's
        // own process each time.
        const Key listening{AddressFamily::IPV4, "127.0.0.1", port, "0.0.0.0", 0};
        ASSERT_TRUE(kept.contains(listening)) << what;
        EXPECT_EQ(kept.at(listening).second, static_cast<std::uint32_t>(::getpid())) << what;
    };
    const auto self = static_cast<std::uint32_t>(::getpid());

    auto child_side = connect();
    const auto child_end = accept();
    // Forked after the first connection and before the second, so it holds child_side and has no
    // copy of first.
    const Holder child;
    const auto child_port = child_side.port();
    child_side.reset(); // the child's alone now
    auto first = connect();
    auto first_end = accept();
    check("first read, ours", first.port(), self);
    check("first read, the child's", child_port, child.pid());

    auto later = connect();
    const auto later_end = accept();
    check("a new connection", later.port(), self);

    // The port is kept first, as it can no longer be asked for once the socket is closed.
    const auto first_port = first.port();
    // The client end closes before the accepted one, so TIME_WAIT falls to the row whose local
    // port is first_port, the one looked up below with owner 0.
    first.reset(); // the closing end waits in TIME_WAIT, owned by no file
    first_end.reset();
    ::usleep(50'000);
    check("closed", first_port, 0);

    // Forked while later is still open. The inode stays the same when the test closes its own
    // copy, so the kept owner has to change from the test to this child.
    const Holder heir;
    const auto later_port = later.port();
    later.reset();
    check("handed to another process", later_port, heir.pid());
    check("the child's, still", child_port, child.pid());
}

} // namespace
} // namespace halvex::platform::standin::procfs
