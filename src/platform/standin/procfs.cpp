#include "platform/standin/procfs.hpp"

#include "platform/standin/logon_session.hpp"
#include "platform/standin/unique_fd.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <unistd.h>
#include <utility>

namespace halvex::platform::standin::procfs {
namespace fs = std::filesystem;
namespace {

// Files under /proc commonly report a size of 0, so the text is read until the stream ends instead
// of being sized beforehand. An empty file gives an empty string, not an absent one.
std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return out.str();
}

// The number must fill the whole text: "12a", " 12", an empty text and a value too large for T are
// all absent. An unsigned T refuses a minus sign, and base 16 refuses a "0x" prefix.
template <class T> std::optional<T> parse_number(std::string_view text, int base = 10) {
    T value{};
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (ec != std::errc() || ptr != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// An entry such as "self" or "net" is not a number and gives an absent pid, which the walks over
// /proc use to skip it.
std::optional<std::uint32_t> pid_of(const fs::path& entry) {
    return parse_number<std::uint32_t>(entry.filename().native());
}

} // namespace

// 0x03 and 0x0C share one state. A code without a case counts as CLOSED instead of failing its
// row.
TcpState state_from_linux(unsigned code) {
    switch (code) {
    case 0x01:
        return TcpState::ESTABLISHED;
    case 0x02:
        return TcpState::SYN_SENT;
    case 0x03:
    case 0x0C:
        return TcpState::SYN_RECEIVED;
    case 0x04:
        return TcpState::FIN_WAIT1;
    case 0x05:
        return TcpState::FIN_WAIT2;
    case 0x06:
        return TcpState::TIME_WAIT;
    case 0x08:
        return TcpState::CLOSE_WAIT;
    case 0x09:
        return TcpState::LAST_ACK;
    case 0x0A:
        return TcpState::LISTEN;
    case 0x0B:
        return TcpState::CLOSING;
    default:
        return TcpState::CLOSED;
    }
}

namespace {

// "0100007F:1F90": the address as the kernel prints its words (host order), then the port.
bool parse_endpoint(std::string_view text, AddressFamily family, std::string& address,
                    std::uint16_t& port) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const auto hex = text.substr(0, colon);
    const auto port_value = parse_number<std::uint16_t>(text.substr(colon + 1), 16);
    const std::size_t words = family == AddressFamily::IPV4 ? 1 : 4;
    // A word is 8 hex digits, so an IPv4 address has exactly 8 and an IPv6 address 32. The check
    // also keeps the substr calls below within the text.
    if (!port_value || hex.size() != words * 8) {
        return false;
    }
    unsigned char bytes[16];
    for (std::size_t i = 0; i < words; ++i) {
        const auto word = parse_number<std::uint32_t>(hex.substr(i * 8, 8), 16);
        if (!word) {
            return false;
        }
        // Storing the number in host order restores the bytes as they lay in the kernel's memory,
        // which is the network order inet_ntop expects. On a little-endian machine 0100007F
        // becomes 7F 00 00 01, printed as 127.0.0.1. The port needs no such step: 1F90 is simply
        // 8080.
        std::memcpy(bytes + i * 4, &*word, 4);
    }
    char buffer[INET6_ADDRSTRLEN];
    const int af = family == AddressFamily::IPV4 ? AF_INET : AF_INET6;
    if (inet_ntop(af, bytes, buffer, sizeof buffer) == nullptr) {
        return false;
    }
    // The outputs are written only after everything has parsed, so a false result leaves both as
    // they were.
    address = buffer;
    port = *port_value;
    return true;
}

// Seconds since the epoch: a boot time of 1700000000 with 250 ticks at 100 per second gives
// 1700000002.5. The tick rate is checked first because it is the divisor.
std::optional<double> since_boot(std::optional<std::uint64_t> boot, std::uint64_t start_ticks,
                                 long ticks_per_second) {
    if (!boot || ticks_per_second <= 0) {
        return std::nullopt;
    }
    return static_cast<double>(*boot) +
           static_cast<double>(start_ticks) / static_cast<double>(ticks_per_second);
}

// Reads the first ten blank-separated columns and ignores the rest of the line. The slot must end
// in a colon, as in "0:", and state "0A" is read as hex and becomes LISTEN. One bad column rejects
// the whole row.
std::optional<TcpRow> parse_tcp_row(const std::string& line, AddressFamily family) {
    std::istringstream in(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
        return std::nullopt;
    }
    TcpRow row;
    row.connection.family = family;
    const auto state_code = parse_number<unsigned>(state, 16);
    const auto inode_value = parse_number<std::uint64_t>(inode);
    if (slot.empty() || slot.back() != ':' || !state_code || !inode_value ||
        !parse_endpoint(local, family, row.connection.local_address, row.connection.local_port) ||
        !parse_endpoint(remote, family, row.connection.remote_address,
                        row.connection.remote_port)) {
        return std::nullopt;
    }
    row.connection.state = state_from_linux(*state_code);
    row.inode = *inode_value;
    return row;
}

} // namespace

namespace {

std::optional<ProcStat> parse_stat(std::string_view text) {
    // The command name in parentheses may hold blanks and parentheses: fields follow the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    std::istringstream in(std::string(text.substr(close + 1)));
    std::vector<std::string> fields; // fields[0] is field 3
    std::string field;
    while (in >> field) {
        fields.push_back(field);
    }
    if (fields.size() < 20 || fields[0].size() != 1) {
        return std::nullopt;
    }
    const auto start = parse_number<std::uint64_t>(fields[19]);
    if (!start) {
        return std::nullopt;
    }
    return ProcStat{fields[0][0], *start};
}

std::string without_line_breaks(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// <pid>/<file> read whole through the descriptor of the /proc folder: three system calls and
// no allocation, where a stream and a path cost several of each. Absent when it cannot be read
// or does not fit.
template <std::size_t N>
std::optional<std::string_view> read_small(int proc_fd, std::uint32_t pid, const char* file,
                                           std::array<char, N>& buffer) {
    char relative[32];
    std::snprintf(relative, sizeof relative, "%u/%s", pid, file);
    const int fd = ::openat(proc_fd, relative, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    if (got <= 0 || static_cast<std::size_t>(got) == buffer.size()) {
        return std::nullopt;
    }
    return std::string_view(buffer.data(), static_cast<std::size_t>(got));
}

// <pid>/<file> whole, through the descriptor of the /proc folder, for a file of any length;
// absent when it cannot be opened or read.
std::optional<std::string> read_whole(int proc_fd, std::uint32_t pid, const char* file) {
    char relative[32];
    std::snprintf(relative, sizeof relative, "%u/%s", pid, file);
    const UniqueFd fd(::openat(proc_fd, relative, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    std::string text;
    std::array<char, 4096> chunk{};
    while (true) {
        const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return text;
        }
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

// The audit session can be read for any process; the environment only for one of this user (the
// kernel checks at open), so without an audit session another user's process has no session here.
std::optional<std::string> logon_session_at(int proc_fd, std::uint32_t pid) {
    const auto sessionid = read_whole(proc_fd, pid, "sessionid");
    const auto audit = sessionid ? std::optional<std::string_view>(*sessionid) : std::nullopt;
    if (auto id = audit_session_in(audit)) {
        return id;
    }
    const auto environment = read_whole(proc_fd, pid, "environ");
    if (!environment) {
        return std::nullopt;
    }
    return logon_session(xdg_session_in(*environment), audit);
}

} // namespace

std::optional<ProcStat> read_stat(const fs::path& proc_root, std::uint32_t pid) {
    const auto text = read_file(proc_root / std::to_string(pid) / "stat");
    if (!text) {
        return std::nullopt;
    }
    return parse_stat(*text);
}

std::optional<std::string> read_comm(const fs::path& proc_root, std::uint32_t pid) {
    auto text = read_file(proc_root / std::to_string(pid) / "comm");
    if (!text) {
        return std::nullopt;
    }
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) {
        text->pop_back();
    }
    if (text->empty()) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::uint64_t> read_boot_time(const fs::path& proc_root) {
    const auto text = read_file(proc_root / "stat");
    if (!text) {
        return std::nullopt;
    }
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        // Searching backwards from position 0 can match only at the start of the line. "btime
        // 1700000000" leaves the number after 6 characters. The first such line decides: if its
        // number is malformed, the result is absent and no later line is tried.
        if (line.rfind("btime ", 0) == 0) {
            std::string value = line.substr(6);
            while (!value.empty() && value.front() == ' ') {
                value.erase(value.begin());
            }
            return parse_number<std::uint64_t>(value);
        }
    }
    return std::nullopt;
}

// Reads the boot time anew on each call, which suits a single process; the listings read it once
// and call since_boot themselves.
std::optional<double> creation_time(const fs::path& proc_root, std::uint64_t start_ticks,
                                    long ticks_per_second) {
    return since_boot(read_boot_time(proc_root), start_ticks, ticks_per_second);
}

// sysconf gives -1 on failure, which since_boot turns into an absent creation time.
long clock_ticks_per_second() {
    return sysconf(_SC_CLK_TCK);
}

std::optional<std::string> read_logon_session(const fs::path& proc_root, std::uint32_t pid) {
    const UniqueFd proc_fd(::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc_fd) {
        return std::nullopt;
    }
    return logon_session_at(proc_fd.get(), pid);
}

bool is_running(const fs::path& proc_root, std::uint32_t pid) {
    const auto stat = read_stat(proc_root, pid);
    return stat && stat->running();
}

namespace {

// The four-iterator equal also compares lengths, so "bash" does not match "bashful". Only A to Z
// are folded, whatever the locale; other bytes must be identical.
bool same_name(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char x, char y) { return lower(x) == lower(y); });
}

template <class Wanted>
std::vector<ProcessEntry> processes_where(const fs::path& proc_root, long ticks_per_second,
                                          const std::optional<std::string>& session,
                                          const Wanted& wanted) {
    std::vector<ProcessEntry> result;
    std::error_code error;
    const auto boot = read_boot_time(proc_root);
    for (fs::directory_iterator it(proc_root, error), end; !error && it != end;
         it.increment(error)) {
        const auto pid = pid_of(it->path());
        if (!pid) {
            continue;
        }
        const auto comm = read_comm(proc_root, *pid);
        if (!comm || !wanted(*comm)) {
            continue;
        }
        const auto stat = read_stat(proc_root, *pid);
        // Gone while read, or a zombie: not a running process.
        if (!stat || !stat->running()) {
            continue;
        }
        if (session && read_logon_session(proc_root, *pid) != session) {
            continue;
        }
        result.push_back(
            ProcessEntry{*pid, *comm, since_boot(boot, stat->start_ticks, ticks_per_second)});
    }
    return result;
}

} // namespace

std::vector<ProcessEntry> list_processes(const fs::path& proc_root, long ticks_per_second,
                                         const std::optional<std::string>& session) {
    return processes_where(proc_root, ticks_per_second, session,
                           [](const std::string&) { return true; });
}

std::vector<ProcessEntry> list_processes_named(const fs::path& proc_root, long ticks_per_second,
                                               std::string_view image_name,
                                               const std::optional<std::string>& session) {
    return processes_where(
        proc_root, ticks_per_second, session,
        [image_name](const std::string& comm) { return same_name(comm, image_name); });
}

NamedProcessCache::NamedProcessCache(fs::path proc_root, long ticks_per_second,
                                     std::string image_name)
    : proc_root_(std::move(proc_root)), ticks_per_second_(ticks_per_second),
      image_name_(std::move(image_name)) {}

std::optional<std::vector<ProcessEntry>>
NamedProcessCache::list(const std::optional<std::string>& session) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(proc_root_.c_str()), ::closedir);
    if (!dir) {
        return std::nullopt;
    }
    const int proc_fd = ::dirfd(dir.get());
    const bool refresh = ++listings_ % REFRESH_EVERY == 0;
    if (!boot_time_) {
        boot_time_ = read_boot_time(proc_root_); // fixed since boot: read once
    }
    std::array<char, 64> comm_buffer{};
    std::array<char, 1024> stat_buffer{};
    const auto read_name = [&](std::uint32_t pid) -> std::optional<std::string> {
        const auto text = read_small(proc_fd, pid, "comm", comm_buffer);
        if (!text) {
            return std::nullopt;
        }
        auto name = without_line_breaks(*text);
        return name.empty() ? std::nullopt : std::optional<std::string>(std::move(name));
    };

    std::map<std::uint32_t, Known> seen;
    std::vector<ProcessEntry> result;
    while (const dirent* entry = ::readdir(dir.get())) {
        const auto pid = parse_number<std::uint32_t>(entry->d_name);
        if (!pid) {
            continue;
        }
        Known known;
        if (const auto old = known_.find(*pid);
            old != known_.end() && old->second.inode == entry->d_ino) {
            known = std::move(old->second);
        }
        known.inode = entry->d_ino;
        const bool name_read = known.name_reads < NAME_READS || refresh;
        if (name_read) {
            auto name = read_name(*pid);
            if (!name) {
                continue; // gone while read
            }
            known.name = std::move(*name);
            known.name_reads = std::min(known.name_reads + 1, NAME_READS);
        }
        if (same_name(known.name, image_name_)) {
            const auto text = read_small(proc_fd, *pid, "stat", stat_buffer);
            const auto stat = text ? parse_stat(*text) : std::nullopt;
            if (!stat) {
                continue;
            }
            if (!known.create_time || stat->start_ticks != known.start_ticks) {
                known.start_ticks = stat->start_ticks;
                known.create_time = since_boot(boot_time_, stat->start_ticks, ticks_per_second_);
            }
            if (session && (name_read || !known.session_read)) {
                known.session = logon_session_at(proc_fd, *pid);
                known.session_read = true;
            }
            // A zombie stays known (its entry remains until it is reaped) but is not running.
            if (stat->running() && (!session || known.session == session)) {
                result.push_back(ProcessEntry{*pid, known.name, known.create_time});
            }
        }
        seen.emplace(*pid, std::move(known));
    }
    known_ = std::move(seen);
    return result;
}

std::optional<std::vector<TcpRow>> parse_tcp_table(const std::string& text, AddressFamily family) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line)) {
        return std::nullopt;
    }
    const auto first = line.find_first_not_of(' ');
    // The heading tells a table from other text. A heading without rows gives an empty list,
    // whereas an empty text is absent.
    if (first == std::string::npos || line.compare(first, 3, "sl ") != 0 ||
        line.find("local_address") == std::string::npos) {
        return std::nullopt;
    }
    std::vector<TcpRow> rows;
    while (std::getline(in, line)) {
        if (auto row = parse_tcp_row(line, family)) {
            rows.push_back(std::move(*row));
        }
    }
    return rows;
}

std::map<std::uint64_t, std::uint32_t> socket_owners(const fs::path& proc_root) {
    std::map<std::uint64_t, std::uint32_t> owners;
    std::error_code error;
    for (fs::directory_iterator it(proc_root, error), end; !error && it != end;
         it.increment(error)) {
        const auto pid = pid_of(it->path());
        if (!pid) {
            continue;
        }
        // Each fd folder has its own error, so a process that has ended or may not be inspected is
        // skipped without stopping the outer walk.
        std::error_code fd_error;
        for (fs::directory_iterator fd(it->path() / "fd", fd_error), fd_end;
             !fd_error && fd != fd_end; fd.increment(fd_error)) {
            std::error_code link_error;
            const auto target = fs::read_symlink(fd->path(), link_error).native();
            constexpr std::string_view prefix = "socket:[";
            if (link_error || target.rfind(prefix, 0) != 0 || target.back() != ']') {
                continue;
            }
            // The prefix is 8 characters: "socket:[12345]" has 14, so 14 - 8 - 1 = 5 characters
            // remain, "12345".
            const auto inode = parse_number<std::uint64_t>(
                std::string_view(target).substr(prefix.size(), target.size() - prefix.size() - 1));
            if (inode) {
                // emplace keeps the first entry, so a socket shared by several processes, as after
                // a fork, is given to the one the walk meets first.
                owners.emplace(*inode, *pid);
            }
        }
    }
    return owners;
}

namespace {

using Dir = std::unique_ptr<DIR, int (*)(DIR*)>;

// A folder below `parent` opened for listing; null when it cannot be.
Dir open_dir(int parent, const char* relative) {
    UniqueFd fd(::openat(parent, relative, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Dir dir(fd ? ::fdopendir(fd.get()) : nullptr, ::closedir);
    if (dir) {
        fd.release(); // the DIR closes it now
    }
    return dir;
}

// Long enough for any "socket:[inode]"; a longer target is no socket.
using LinkBuffer = std::array<char, 48>;

std::optional<std::uint64_t> socket_inode(int dir_fd, const char* relative, LinkBuffer& buffer) {
    const ssize_t got = ::readlinkat(dir_fd, relative, buffer.data(), buffer.size());
    if (got <= 0 || static_cast<std::size_t>(got) == buffer.size()) {
        return std::nullopt;
    }
    const std::string_view target(buffer.data(), static_cast<std::size_t>(got));
    constexpr std::string_view prefix = "socket:[";
    if (target.substr(0, prefix.size()) != prefix || target.back() != ']') {
        return std::nullopt;
    }
    return parse_number<std::uint64_t>(
        target.substr(prefix.size(), target.size() - prefix.size() - 1));
}

// Calls found(inode, pid, fd) for the sockets under every <pid>/fd, in the folder's order (the
// lowest pid first in /proc), until it answers true. False when the folder cannot be listed.
template <class Found> bool walk_sockets(int proc_fd, const Found& found) {
    const Dir procs = open_dir(proc_fd, ".");
    if (!procs) {
        return false;
    }
    LinkBuffer buffer{};
    char relative[32];
    while (const dirent* process = ::readdir(procs.get())) {
        const auto pid = parse_number<std::uint32_t>(process->d_name);
        if (!pid) {
            continue;
        }
        std::snprintf(relative, sizeof relative, "%u/fd", *pid);
        const Dir fds = open_dir(proc_fd, relative);
        if (!fds) {
            continue; // gone, or not ours to read
        }
        while (const dirent* entry = ::readdir(fds.get())) {
            const auto fd = parse_number<int>(entry->d_name);
            const auto inode =
                fd ? socket_inode(::dirfd(fds.get()), entry->d_name, buffer) : std::nullopt;
            if (inode && found(*inode, *pid, *fd)) {
                return true;
            }
        }
    }
    return true;
}

} // namespace

SocketOwnerCache::SocketOwnerCache(fs::path proc_root) : proc_root_(std::move(proc_root)) {}

void SocketOwnerCache::assign(std::vector<TcpRow>& rows) {
    std::set<std::uint64_t> wanted;
    for (const auto& row : rows) {
        // Inode 0 belongs to no file (e.g. TIME_WAIT); its owner cannot be told.
        if (row.inode != 0) {
            wanted.insert(row.inode);
        }
    }
    const std::lock_guard lock(mutex_);
    const UniqueFd proc(::open(proc_root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc) {
        // No owner can be told this time; what was learnt stays for the next call.
        for (auto& row : rows) {
            row.connection.owning_pid = 0;
        }
        return;
    }
    const bool retry = ++calls_ % RETRY_EVERY == 0;
    std::map<std::uint64_t, Place> known;
    std::set<std::uint64_t> unowned;
    std::set<std::uint64_t> missing;
    LinkBuffer buffer{};
    char relative[48];
    for (const auto inode : wanted) {
        if (const auto place = known_.find(inode); place != known_.end()) {
            std::snprintf(relative, sizeof relative, "%u/fd/%d", place->second.pid,
                          place->second.fd);
            if (socket_inode(proc.get(), relative, buffer) == inode) {
                known.insert(*place);
                continue;
            }
        }
        if (unowned_.count(inode) != 0 && !retry) {
            unowned.insert(inode);
        } else {
            missing.insert(inode);
        }
    }
    bool walked = true;
    if (!missing.empty()) {
        auto left = missing.size();
        walked = walk_sockets(proc.get(), [&](std::uint64_t inode, std::uint32_t pid, int fd) {
            // The first holder found is the one a full walk finds. A socket without an owner
            // so far is taken in passing, but never keeps the walk going.
            const bool looked_for = missing.count(inode) != 0;
            if ((looked_for || unowned.erase(inode) != 0) &&
                known.emplace(inode, Place{pid, fd}).second && looked_for) {
                --left;
            }
            return left == 0;
        });
    }
    for (const auto inode : missing) {
        // Not looked for when the walk could not start: looked for again at the next call.
        if (walked && known.count(inode) == 0) {
            unowned.insert(inode);
        }
    }
    known_ = std::move(known); // what left the table is forgotten
    unowned_ = std::move(unowned);
    for (auto& row : rows) {
        const auto place = row.inode != 0 ? known_.find(row.inode) : known_.end();
        row.connection.owning_pid = place != known_.end() ? place->second.pid : 0;
    }
}

Result<std::vector<TcpRow>> read_tcp_rows(const fs::path& proc_root, AddressFamily family) {
    const bool v4 = family == AddressFamily::IPV4;
    const auto file = proc_root / "net" / (v4 ? "tcp" : "tcp6");
    const auto text = read_file(file);
    if (!text) {
        std::error_code error;
        if (!v4 && !fs::exists(file, error) && !error) {
            return std::vector<TcpRow>{}; // no IPv6 on this machine
        }
        return Failure{win_error::ACCESS_DENIED};
    }
    auto rows = parse_tcp_table(*text, family);
    if (!rows) {
        return Failure{win_error::FILE_CORRUPT};
    }
    return std::move(*rows);
}

Result<std::vector<TcpRow>> read_tcp_rows(const fs::path& proc_root) {
    auto rows = read_tcp_rows(proc_root, AddressFamily::IPV4);
    if (!rows) {
        return Failure{rows.error()};
    }
    auto v6_rows = read_tcp_rows(proc_root, AddressFamily::IPV6);
    if (!v6_rows) {
        return Failure{v6_rows.error()};
    }
    rows.value().insert(rows.value().end(), v6_rows.value().begin(), v6_rows.value().end());
    return std::move(rows.value());
}

std::vector<TcpConnection> connections_of(std::vector<TcpRow> rows) {
    std::vector<TcpConnection> table;
    table.reserve(rows.size());
    for (auto& row : rows) {
        table.push_back(std::move(row.connection));
    }
    return table;
}

Result<std::vector<TcpConnection>> read_tcp_table(const fs::path& proc_root) {
    auto rows = read_tcp_rows(proc_root);
    if (!rows.ok()) {
        return Failure{rows.error()};
    }
    const auto owners = socket_owners(proc_root);
    for (auto& row : rows.value()) {
        // Inode 0 belongs to no file (e.g. TIME_WAIT); its owner cannot be told.
        if (const auto owner = owners.find(row.inode); row.inode != 0 && owner != owners.end()) {
            row.connection.owning_pid = owner->second;
        }
    }
    return connections_of(std::move(rows.value()));
}

Result<std::vector<TcpConnection>> read_tcp_table(const fs::path& proc_root,
                                                  SocketOwnerCache& owners) {
    auto rows = read_tcp_rows(proc_root);
    if (!rows.ok()) {
        return Failure{rows.error()};
    }
    owners.assign(rows.value());
    return connections_of(std::move(rows.value()));
}

TcpTables read_tcp_tables(const fs::path& proc_root, SocketOwnerCache& owners) {
    TcpTables tables;
    std::vector<TcpRow> rows;
    for (const auto family : {AddressFamily::IPV4, AddressFamily::IPV6}) {
        auto read = read_tcp_rows(proc_root, family);
        if (read) {
            rows.insert(rows.end(), read.value().begin(), read.value().end());
        } else {
            (family == AddressFamily::IPV4 ? tables.ipv4_error : tables.ipv6_error) = read.error();
        }
    }
    owners.assign(rows);
    tables.connections = connections_of(std::move(rows));
    return tables;
}

} // namespace halvex::platform::standin::procfs
