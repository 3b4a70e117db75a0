#pragma once

#include "platform/process.hpp"
#include "platform/tcp_table.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Readers of the Linux /proc files, rooted at a folder so that tests can point them at fixtures.
namespace halvex::platform::standin::procfs {

inline const std::filesystem::path PROC_ROOT = "/proc";

struct ProcStat {
    char state = '?';
    // Field 22: start time after boot in clock ticks.
    std::uint64_t start_ticks = 0;

    // Neither a zombie nor dead.
    bool running() const { return state != 'Z' && state != 'X' && state != 'x'; }
};

// /proc/<pid>/stat; absent when missing or malformed.
std::optional<ProcStat> read_stat(const std::filesystem::path& proc_root, std::uint32_t pid);

// /proc/<pid>/comm without its line break; absent when missing or empty.
std::optional<std::string> read_comm(const std::filesystem::path& proc_root, std::uint32_t pid);

// btime of /proc/stat.
std::optional<std::uint64_t> read_boot_time(const std::filesystem::path& proc_root);

// btime + start ticks / ticks_per_second.
std::optional<double> creation_time(const std::filesystem::path& proc_root,
                                    std::uint64_t start_ticks, long ticks_per_second);

long clock_ticks_per_second();

// The process exists and is not a zombie.
bool is_running(const std::filesystem::path& proc_root, std::uint32_t pid);

// The logon session of the process (see logon_session.hpp) from its sessionid, else its environ;
// absent when it has no audit session and its environment cannot be read: it ended, or it is not
// this user's.
std::optional<std::string> read_logon_session(const std::filesystem::path& proc_root,
                                              std::uint32_t pid);

// Every process but zombies, with its comm and creation time; with `session`, only the
// processes of that logon session (one whose session cannot be read is left out).
std::vector<ProcessEntry> list_processes(const std::filesystem::path& proc_root,
                                         long ticks_per_second,
                                         const std::optional<std::string>& session = std::nullopt);

// The same for the processes whose comm is `image_name` (ASCII case ignored); only their stat
// (and session) is read.
std::vector<ProcessEntry>
list_processes_named(const std::filesystem::path& proc_root, long ticks_per_second,
                     std::string_view image_name,
                     const std::optional<std::string>& session = std::nullopt);

// The processes of one image name (ASCII case ignored), listed again at every call. What was
// learnt of a process is kept by its /proc entry, the pid with the entry's inode number, which a
// reused pid never shares, so that a listing reads the names of new processes only. A name is
// read again at a process's first NAME_READS listings, since a fork carries its parent's name
// until it execs, and every process's name at every REFRESH_EVERY-th listing, for a program
// that execs later. The matching processes' stat is read at every listing: a zombie is not
// listed, and a changed start time tells a reused pid. A matching process's logon session is
// read with its name, since an exec changes both. Not safe for concurrent use.
class NamedProcessCache {
public:
    static constexpr int NAME_READS = 3;
    static constexpr int REFRESH_EVERY = 30;

    NamedProcessCache(std::filesystem::path proc_root, long ticks_per_second,
                      std::string image_name);

    // Absent when the folder cannot be listed. With `session`, only the processes of that logon
    // session; one whose session cannot be read is left out.
    std::optional<std::vector<ProcessEntry>>
    list(const std::optional<std::string>& session = std::nullopt);

private:
    struct Known {
        std::uint64_t inode = 0;
        std::string name;
        int name_reads = 0;
        // Read with the name; absent while unreadable.
        std::optional<std::string> session;
        bool session_read = false;
        std::uint64_t start_ticks = 0;
        std::optional<double> create_time;
    };

    std::filesystem::path proc_root_;
    long ticks_per_second_;
    std::string image_name_;
    std::optional<std::uint64_t> boot_time_;
    std::map<std::uint32_t, Known> known_;
    int listings_ = 0;
};

struct TcpRow {
    TcpConnection connection;
    std::uint64_t inode = 0;
};

// The kernel's TCP state number (as /proc/net/tcp prints it) as a MIB_TCP_STATE.
TcpState state_from_linux(unsigned code);

// The rows of a /proc/net/tcp or tcp6 text; absent when the text is not such a table.
// Malformed rows are skipped.
std::optional<std::vector<TcpRow>> parse_tcp_table(const std::string& text, AddressFamily family);

// Socket inode -> owning pid, from the "socket:[inode]" links under /proc/<pid>/fd; the first
// holder in the folder's order (the lowest pid in /proc) when several hold it.
std::map<std::uint64_t, std::uint32_t> socket_owners(const std::filesystem::path& proc_root);

// The owners of the sockets of a TCP table, found again at every call at little cost when
// nothing changed. Where a socket was found, its pid and fd number, is kept and verified with
// one link read; the fd folders are walked only for a socket neither verified nor known to have
// no readable owner, in the folder's order (the lowest pid first in /proc), and no further than
// the last wanted socket. A socket
// with no readable owner stays known as such while its row remains, and is looked for again at
// every RETRY_EVERY-th call, for one handed to another process meanwhile. Safe for concurrent
// use.
class SocketOwnerCache {
public:
    static constexpr int RETRY_EVERY = 20;

    explicit SocketOwnerCache(std::filesystem::path proc_root);

    // Sets the owning pid of each row with a socket inode (0 when none can be told); inode 0
    // has no owner.
    void assign(std::vector<TcpRow>& rows);

private:
    struct Place {
        std::uint32_t pid = 0;
        int fd = -1;
    };

    std::filesystem::path proc_root_;
    std::mutex mutex_;
    std::map<std::uint64_t, Place> known_;
    std::set<std::uint64_t> unowned_;
    int calls_ = 0;
};

// One family's rows without owners: /proc/net/tcp or tcp6. Fails when the file cannot be read
// or parsed; a missing tcp6 is no IPv6 on this machine, an empty table.
Result<std::vector<TcpRow>> read_tcp_rows(const std::filesystem::path& proc_root,
                                          AddressFamily family);

// /proc/net/tcp then /proc/net/tcp6 without owners; fails as read_tcp_table does.
Result<std::vector<TcpRow>> read_tcp_rows(const std::filesystem::path& proc_root);

std::vector<TcpConnection> connections_of(std::vector<TcpRow> rows);

// /proc/net/tcp then /proc/net/tcp6 with owners; fails when /proc/net/tcp cannot be read or
// parsed (a missing tcp6 means no IPv6). The first form walks every fd folder.
Result<std::vector<TcpConnection>> read_tcp_table(const std::filesystem::path& proc_root);
Result<std::vector<TcpConnection>> read_tcp_table(const std::filesystem::path& proc_root,
                                                  SocketOwnerCache& owners);

// Both files with owners, each family on its own: one that cannot be read leaves the other's.
TcpTables read_tcp_tables(const std::filesystem::path& proc_root, SocketOwnerCache& owners);

} // namespace halvex::platform::standin::procfs
