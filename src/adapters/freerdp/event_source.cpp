/*
 * Turns the logs of launched FreeRDP clients, and the command lines of other running ones, into a
 * single stream of events. A pass goes through the log files in name order, feeds new lines to
 * each file's reader, then looks for the record of the client's end, and last announces running
 * clients that no log accounts for. Per-file state survives between passes, so a later pass
 * continues where the earlier one stopped; a full read drops that state and starts over. Events
 * need a process id, and those found before the log reveals one are held back.
 */
#include "adapters/freerdp/event_source.hpp"

#include "adapters/freerdp/client_processes.hpp"
#include "core/log.hpp"
#include "core/rdp_events.hpp"
#include "platform/path_text.hpp"

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <system_error>

namespace halvex::freerdp {

namespace fs = std::filesystem;

namespace {

const Logger& log() {
    static const Logger logger("halvex.adapters.freerdp");
    return logger;
}

double system_wall() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A file that cannot be examined counts as modified now; callers cap the result at their own
// clock's time.
double modified_at(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return system_wall();
    }
    return static_cast<double>(info.st_mtim.tv_sec) +
           static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
}

// The process id of a FreeRDP line: "[19:36:20:567] [17266:17270] [DEBUG]…" (FreeRDP 3
// writes the thread in hexadecimal; the process stays decimal).
std::optional<std::int64_t> pid_of_line(std::string_view line) {
    // In the sample line the first "] [" is at index 13, so the digits start at 16 and 17266 is
    // read up to the colon. At most ten digits are taken, which fits 64 bits; a longer run leaves
    // a digit where the colon must be and is rejected.
    const auto open = line.find("] [");
    if (open == std::string_view::npos || !line.starts_with("[")) {
        return std::nullopt;
    }
    std::size_t at = open + 3;
    std::int64_t pid = 0;
    std::size_t digits = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9' && digits < 10) {
        pid = pid * 10 + (line[at] - '0');
        ++at;
        ++digits;
    }
    if (digits == 0 || at >= line.size() || line[at] != ':') {
        return std::nullopt;
    }
    return pid;
}

// A record returned by read_exit has exactly one of status and signal set.
struct ExitRecord {
    std::int64_t pid = 0;
    std::optional<int> status;
    std::optional<int> signal;
};

std::optional<ExitRecord> read_exit(const fs::path& path) {
    std::ifstream stream(path);
    ExitRecord record;
    std::string kind;
    int number = 0;
    if (!(stream >> record.pid >> kind >> number)) {
        return std::nullopt; // not written yet, or not whole
    }
    if (kind == "exit") {
        record.status = number;
    } else if (kind == "signal") {
        record.signal = number;
    } else {
        return std::nullopt;
    }
    return record;
}

} // namespace

// An empty function is replaced by the real clock or process listing here, so the reading code can
// call both without a check.
FreeRdpEventSource::FreeRdpEventSource(fs::path log_folder, Clock wall, double logon_limit_s,
                                       ClientLister clients)
    : folder_(std::move(log_folder)), wall_(wall ? std::move(wall) : Clock(system_wall)),
      logon_limit_s_(logon_limit_s),
      clients_(clients ? std::move(clients) : ClientLister(list_client_processes)) {}

// Forgetting the offsets makes every log be read from its start, and foreign clients be announced
// again. The record counter is not reset, so ids keep rising and are not handed out twice by one
// source.
std::vector<RdpEvent> FreeRdpEventSource::read_all() {
    files_.clear();
    announced_.clear();
    return _read(true);
}

std::vector<RdpEvent> FreeRdpEventSource::read_new() {
    return _read(false);
}

// The client's pid must be set before the call, as it is read without a check. "Value" holds the
// target for a connecting event and the reason for a disconnected one; a cause is passed on just
// when there is a reason too.
void FreeRdpEventSource::_emit(const Client& client, const ClientEvent& event, double stamp,
                               std::vector<RdpEvent>& out) {
    RdpEvent rdp;
    rdp.record_id = ++record_;
    rdp.event_id = event.event_id;
    rdp.time = stamp;
    rdp.pid = *client.pid;
    if (event.event_id == EVT_CONNECTING) {
        rdp.data.emplace_back("Value", client.target);
    } else if (event.event_id == EVT_DISCONNECTED && event.reason) {
        rdp.data.emplace_back("Value", std::to_string(*event.reason));
        if (event.cause) {
            rdp.data.emplace_back("Cause", std::string(to_text(*event.cause)));
        }
    }
    out.push_back(std::move(rdp));
}

// Reads what was added since the last call and handles whole lines; a line still being written
// waits in partial. With "ab\ncd" in the file, "ab" is handled and "cd" kept with the offset at 5;
// when "ef\n" follows, the next call sees "cdef". Binary mode keeps the offset a plain byte count.
void FreeRdpEventSource::_read_file(const fs::path& path, Client& client, double stamp,
                                    std::vector<RdpEvent>& out) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        return;
    }
    stream.seekg(static_cast<std::streamoff>(client.offset));
    std::string chunk{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    client.offset += chunk.size();
    client.partial += chunk;
    std::size_t at = 0;
    std::size_t end = 0;
    const auto deliver = [&](const std::vector<ClientEvent>& events) {
        for (const auto& event : events) {
            if (client.pid) {
                _emit(client, event, stamp, out);
            } else {
                client.waiting.push_back(event);
            }
        }
    };
    while ((end = client.partial.find('\n', at)) != std::string::npos) {
        const std::string_view line(client.partial.data() + at, end - at);
        at = end + 1;
        if (line.empty()) {
            continue;
        }
        if (line.starts_with(LOG_HEADER)) {
            client.target = std::string(line.substr(LOG_HEADER.size()));
            continue;
        }
        // The pid is settled before the line goes to the reader, so held-back events come out
        // ahead of the line's own and the order of the log is kept.
        if (!client.pid) {
            client.pid = pid_of_line(line);
            if (client.pid) {
                for (const auto& event : client.waiting) {
                    _emit(client, event, stamp, out);
                }
                client.waiting.clear();
            }
        }
        deliver(client.reader.line(line, stamp));
    }
    // Erased after the loop, because the line views point into this buffer.
    client.partial.erase(0, at);
    // Runs even when no new line came, so the reader is told of the passing time in a quiet log
    // too.
    deliver(client.reader.tick(stamp));
}

std::vector<RdpEvent> FreeRdpEventSource::_read(bool replay) {
    std::vector<RdpEvent> out;
    const double now = wall_();
    std::error_code error;
    std::vector<fs::path> logs;
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".log") {
            logs.push_back(it->path());
        }
    }
    // A missing folder is normal before the first launch, which creates it, so it is not logged.
    if (error && error != std::errc::no_such_file_or_directory) {
        log().debug("cannot list {}: {}", platform::path_to_utf8(folder_), error.message());
    }
    // The launcher starts its file names with the UTC time, so name order follows launch order to
    // the second.
    std::sort(logs.begin(), logs.end());
    std::set<std::int64_t> logged;
    for (const auto& path : logs) {
        Client& client = files_[platform::path_to_utf8(path.filename())];
        if (client.ended) {
            if (client.pid) {
                logged.insert(*client.pid);
            }
            continue;
        }
        // On replay, a log last written at 100 is stamped 100 although the clock says 500; a file
        // time of 600 would be cut to 500, so no event lies in the future.
        const double stamp = replay ? std::min(now, modified_at(path)) : now;
        _read_file(path, client, stamp, out);
        fs::path exit_path = path;
        exit_path += EXIT_SUFFIX;
        if (const auto ended = read_exit(exit_path)) {
            // Lines written just before the end are read first.
            _read_file(path, client, stamp, out);
            if (!client.pid) {
                client.pid = ended->pid;
            }
            if (*client.pid == ended->pid) {
                for (const auto& event : client.reader.exited(ended->status, ended->signal)) {
                    _emit(client, event, replay ? std::min(now, modified_at(exit_path)) : now, out);
                }
            }
            client.ended = true;
        }
        if (client.pid) {
            logged.insert(*client.pid);
        }
    }
    // Clients that keep no log of ours: their target from their command line, once.
    std::set<std::int64_t> live;
    for (const auto& process : clients_()) {
        live.insert(process.pid);
        if (logged.contains(process.pid) || announced_.contains(process.pid)) {
            continue;
        }
        // A client without a readable target is not marked as announced, so it is tried again on
        // the next pass.
        const auto target = target_of(process.arguments);
        if (!target) {
            continue;
        }
        announced_.insert(process.pid);
        Client stranger;
        stranger.pid = process.pid;
        stranger.target = *target;
        // The stamp is not allowed to lie before the start of the process: with the clock at 100.0
        // and a creation time of 100.3, it is 100.3.
        _emit(stranger, {EVT_CONNECTING, std::nullopt, std::nullopt},
              std::max(now, process.create_time), out);
    }
    // Ids of ended processes are dropped, so a new client that gets the same id is announced in
    // its turn.
    std::erase_if(announced_, [&](std::int64_t pid) { return !live.contains(pid); });
    return out;
}

} // namespace halvex::freerdp
