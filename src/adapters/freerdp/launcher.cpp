/*
 * Starts FreeRDP clients detached from this program and closes them again. A launch prepares
 * arguments, environment, log file and standard input first, then forks twice: a watcher process
 * starts the client, reports its id through a pipe, and writes a record beside the log when the
 * client ends. That log and record are what the event source reads, and the record also marks a
 * log as finished, so that old ones can be pruned. Closing identifies the process by name and
 * creation time before it asks the window, then sends SIGTERM, then SIGKILL, with a wait after
 * each step.
 */
#include "adapters/freerdp/launcher.hpp"

#include "adapters/freerdp/client_processes.hpp"
#include "adapters/freerdp/event_source.hpp"
#include "adapters/freerdp/window_close.hpp"
#include "core/log.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace halvex::freerdp {

namespace fs = std::filesystem;

namespace {

const Logger& log() {
    static const Logger logger("halvex.adapters.freerdp");
    return logger;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// Folders are tried in order and the first executable match wins. Empty entries are skipped, so
// "/a::/b" tries /a and /b and not the current folder, which a shell would take the gap to mean.
std::optional<std::string> find_in_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= folders.size()) {
        auto end = folders.find(':', at);
        if (end == std::string::npos) {
            end = folders.size();
        }
        const std::string folder = folders.substr(at, end - at);
        at = end + 1;
        if (folder.empty()) {
            continue;
        }
        const std::string candidate = folder + "/" + std::string(name);
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Decimal digits of a non-negative number into `out`; async-signal-safe.
char* put_number(char* out, long value) {
    // Digits come out lowest first, so they are collected here and copied backwards: 127 is stored
    // as 7, 2, 1. The do-while makes zero come out as "0" instead of nothing.
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 23);
    while (n > 0) {
        *out++ = digits[--n];
    }
    return out;
}

// The UTC time comes first so that sorting by name puts the oldest logs in front, which pruning
// relies on. Our pid and a counter keep names apart within one second: two launches then end in
// "-0.log" and "-1.log".
std::string launch_name() {
    static std::atomic<unsigned> sequence{0};
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    return std::string(stamp) + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(sequence.fetch_add(1)) + ".log";
}

// The environment of the client: ours, with the log's settings in place of any of the user's,
// and our loggers added to a filter the user set.
std::vector<std::string> client_environment(const fs::path& folder, const std::string& file) {
    std::vector<std::string> env;
    std::string filter(FreeRdpLauncher::LOG_FILTER);
    bool has_level = false;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view item(*entry);
        if (item.starts_with("WLOG_APPENDER=") || item.starts_with("WLOG_FILEAPPENDER_")) {
            continue;
        }
        // The user's own filter goes in front of ours, joined by a comma, and their entry is left
        // out, so the variable appears once in the result. An empty filter adds nothing.
        if (item.starts_with("WLOG_FILTER=")) {
            if (item.size() > 12) {
                filter = std::string(item.substr(12)) + "," + filter;
            }
            continue;
        }
        // A level the user set is kept; INFO is added just when there is none.
        has_level = has_level || item.starts_with("WLOG_LEVEL=");
        env.emplace_back(item);
    }
    if (!has_level) {
        env.emplace_back("WLOG_LEVEL=INFO");
    }
    env.push_back("WLOG_FILTER=" + filter);
    env.emplace_back("WLOG_APPENDER=file");
    env.push_back("WLOG_FILEAPPENDER_OUTPUT_FILE_PATH=" + platform::path_to_utf8(folder));
    env.push_back("WLOG_FILEAPPENDER_OUTPUT_FILE_NAME=" + file);
    return env;
}

// The result points into the given strings, so they must outlive it and stay unchanged. The null
// at the end is how execve finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& text : texts) {
        list.push_back(text.data());
    }
    list.push_back(nullptr);
    return list;
}

// Sole owner of a file descriptor, closed on destruction; -1 means it holds none. Assignment
// closes the descriptor held before it takes over the other's.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_;
};

// A wait that fails counts as "not gone", so the caller goes on to its next step.
bool wait_gone(const platform::ProcessHandle& process, double seconds) {
    const auto ended = platform::wait_for_process(process, seconds);
    return ended && ended.value();
}

} // namespace

FreeRdpLauncher::FreeRdpLauncher(LaunchSettings settings) : settings_(std::move(settings)) {}

std::vector<std::string> FreeRdpLauncher::build_arguments(
    const std::string& host, int port, const std::optional<std::string>& rdp_file,
    const std::vector<std::string>& options, const std::string& username, bool password_on_stdin) {
    std::vector<std::string> arguments;
    // An .rdp file stands in for the server option altogether; host and port are then not put on
    // the command line.
    if (rdp_file && !rdp_file->empty()) {
        arguments.push_back(*rdp_file);
    } else {
        // A colon in the host means a literal IPv6 address, which needs brackets to keep its own
        // colons apart from the port's: "::1" with port 3390 gives "/v:[::1]:3390".
        const bool literal_v6 = host.find(':') != std::string::npos;
        std::string target = literal_v6 ? "[" + host + "]" : host;
        if (port != DEFAULT_RDP_PORT) {
            target += ":" + std::to_string(port);
        }
        arguments.push_back("/v:" + target);
    }
    bool has_user = false;
    for (const auto& option : options) {
        // A user name among the options wins over the profile's; the latter is added just when no
        // /u: or -u: was given.
        has_user = has_user || starts_with_ci(option, "/u:") || starts_with_ci(option, "-u:");
        arguments.push_back(option);
    }
    if (!has_user && !username.empty()) {
        arguments.push_back("/u:" + username);
    }
    if (password_on_stdin) {
        arguments.emplace_back("/from-stdin:force");
    }
    return arguments;
}

// A configured program is returned without looking for it. Otherwise the order of the names
// decides before the order of the folders: xfreerdp anywhere in PATH is preferred to xfreerdp3.
std::optional<std::string> FreeRdpLauncher::program() const {
    if (!settings_.program.empty()) {
        return settings_.program;
    }
    for (const auto name : CLIENT_PROGRAMS) {
        if (auto found = find_in_path(name)) {
            return found;
        }
    }
    return std::nullopt;
}

void FreeRdpLauncher::_prune_logs() const {
    std::error_code error;
    std::vector<fs::path> ended;
    for (fs::directory_iterator it(settings_.log_folder, error), end; !error && it != end;
         it.increment(error)) {
        fs::path exit_path = it->path();
        exit_path += EXIT_SUFFIX;
        // A log without an end record may belong to a running client and is left alone. The
        // records themselves do not match, since their extension is ".exit".
        if (it->path().extension() == ".log" && fs::exists(exit_path)) {
            ended.push_back(it->path());
        }
    }
    std::sort(ended.begin(), ended.end());
    if (ended.size() <= KEPT_LOGS) {
        return;
    }
    // The sum avoids an unsigned subtraction. If 2 logs were to be kept out of 5, indexes 0 to 2
    // would go, the oldest ones. A removal that fails does not stop the others.
    for (std::size_t i = 0; i + KEPT_LOGS < ended.size(); ++i) {
        fs::path exit_path = ended[i];
        exit_path += EXIT_SUFFIX;
        fs::remove(ended[i], error);
        fs::remove(exit_path, error);
    }
}

LaunchResult FreeRdpLauncher::launch(const std::string& host, int port,
                                     const std::optional<std::string>& rdp_file) {
    std::vector<std::string> options;
    // Bad options end the launch here, before any file or process is created.
    try {
        options = split_options(settings_.options);
    } catch (const std::invalid_argument& error) {
        return {.pid = std::nullopt, .create_time = std::nullopt, .error = error.what()};
    }
    const auto program = this->program();
    if (!program) {
        return {.pid = std::nullopt,
                .create_time = std::nullopt,
                .error = "FreeRDP is not installed (no xfreerdp or xfreerdp3 in PATH)"};
    }
    // Looked up ahead of the arguments, because whether there is a password decides if the client
    // is told to read one from its standard input.
    std::optional<std::string> password;
    if (settings_.secrets) {
        password = settings_.secrets->password(host, port, settings_.username);
    }
    const auto arguments =
        build_arguments(host, port, rdp_file, options, settings_.username, password.has_value());
    if (settings_.dry_run) {
        // The options as the user typed them; never a password, which is not among them.
        log().info("[DRY-RUN] would launch: {} {}", *program,
                   rdp_file ? *rdp_file : host + ":" + std::to_string(port));
        return {};
    }

    // The folder first, private: FreeRDP would make a missing one open to everyone.
    std::error_code error;
    // The error is not examined: if the folder could not be made, the chmod below fails and its
    // reason is reported.
    fs::create_directories(settings_.log_folder, error);
    if (::chmod(settings_.log_folder.c_str(), 0700) != 0) {
        return {.pid = std::nullopt,
                .create_time = std::nullopt,
                .error = "cannot make the FreeRDP log folder " +
                         platform::path_to_utf8(settings_.log_folder) + ": " +
                         std::strerror(errno)};
    }
    _prune_logs();
    const std::string file = launch_name();
    const fs::path log_path = settings_.log_folder / platform::path_from_utf8(file);
    fs::path exit_path = log_path;
    exit_path += EXIT_SUFFIX;
    const std::string exit_text = platform::path_to_utf8(exit_path);
    // Both this descriptor and FreeRDP's own file appender write to the log, so O_APPEND is needed
    // to put each write at the current end instead of over the other's text.
    Fd log_fd(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (log_fd.get() < 0) {
        return {.pid = std::nullopt,
                .create_time = std::nullopt,
                .error = "cannot create " + platform::path_to_utf8(log_path) + ": " +
                         std::strerror(errno)};
    }
    const std::string header = std::string(LOG_HEADER) + host + ":" + std::to_string(port) + "\n";
    // A failed header does not stop the launch; the event source then has no target for this log.
    if (::write(log_fd.get(), header.data(), header.size()) < 0) {
        log().debug("cannot write the header of {}", platform::path_to_utf8(log_path));
    }

    // The standard input: the password in a pipe closed behind it, or /dev/null.
    Fd input;
    // The password goes through a pipe because a command line can be read by other processes
    // through /proc.
    if (password) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return {.pid = std::nullopt, .create_time = std::nullopt, .error = "pipe failed"};
        }
        // Closed at the end of this block, before any fork, so that no process holds a write end
        // and the client finds the end of input after the one line.
        Fd write_end(ends[1]);
        input = Fd(ends[0]);
        std::string line = *password + "\n";
        // Nobody reads the pipe yet. The limit keeps the line within what an empty pipe can hold,
        // so this write cannot block.
        const bool written =
            line.size() < 4096 &&
            ::write(write_end.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
        std::fill(line.begin(), line.end(), '\0');
        if (!written) {
            return {.pid = std::nullopt,
                    .create_time = std::nullopt,
                    .error = "cannot hand the password to FreeRDP"};
        }
    } else {
        input = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    if (password) {
        std::fill(password->begin(), password->end(), '\0');
    }

    // Every string and pointer list the children use is built before the fork: another thread may
    // hold the allocator's lock at that moment, and a child that allocated memory could then hang.
    std::vector<std::string> argv_text{*program};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env_text = client_environment(settings_.log_folder, file);
    const auto argv = pointers(argv_text);
    const auto envp = pointers(env_text);
    const std::string program_text = *program;
    // Brings the client's id back from the watcher, which is not our direct child and so cannot be
    // waited for.
    int pid_pipe[2];
    if (::pipe2(pid_pipe, O_CLOEXEC) != 0) {
        return {.pid = std::nullopt, .create_time = std::nullopt, .error = "pipe failed"};
    }
    Fd pid_read(pid_pipe[0]);
    Fd pid_write(pid_pipe[1]);

    // Only async-signal-safe calls after the fork. The first child leaves at once, so the
    // watcher it starts belongs to init; the watcher waits for the client and writes its end.
    const pid_t first = ::fork();
    if (first < 0) {
        return {.pid = std::nullopt, .create_time = std::nullopt, .error = "fork failed"};
    }
    // A new session takes the watcher and the client off our terminal, so a Ctrl+C there does not
    // reach them.
    if (first == 0) {
        ::setsid();
        const pid_t watcher = ::fork();
        if (watcher != 0) {
            ::_exit(watcher < 0 ? 1 : 0);
        }
        // Neither the watcher nor the client keeps a descriptor of ours (our output, a socket):
        // a reader of our output would otherwise wait for the client's end.
        ::dup2(input.get(), 0);
        ::dup2(log_fd.get(), 1);
        ::dup2(log_fd.get(), 2);
        const pid_t client = ::fork();
        // Closing everything from 3 up leaves the client just its standard streams. If execve
        // fails, the child ends with 127; the caller has a pid by then, so this shows up as "exit
        // 127" in the end record and not as a launch error.
        if (client == 0) {
            ::syscall(SYS_close_range, 3U, ~0U, 0U);
            ::execve(program_text.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        // A failed fork is reported too, as -1, so the parent can tell it from a started client.
        // The watcher then closes all its descriptors, which lets go of the log and of the input
        // pipe.
        const long reported = client;
        (void)!::write(pid_write.get(), &reported, sizeof reported);
        ::syscall(SYS_close_range, 0U, ~0U, 0U);
        if (client < 0) {
            ::_exit(1);
        }
        int status = 0;
        while (::waitpid(client, &status, 0) < 0 && errno == EINTR) {
        }
        // Room enough for a pid, the word, a number of at most three digits and the newline, as in
        // "17266 signal 9". It is put together by hand because the printf family is not
        // async-signal-safe.
        char line[64];
        char* at = put_number(line, client);
        const char* kind = WIFSIGNALED(status) ? " signal " : " exit ";
        for (const char* c = kind; *c != '\0'; ++c) {
            *at++ = *c;
        }
        at = put_number(at, WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
        *at++ = '\n';
        // Created after the client has ended, since its presence tells the event source and the
        // pruning that the log is finished.
        const int out = ::open(exit_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out >= 0) {
            (void)!::write(out, line, static_cast<size_t>(at - line));
            ::close(out);
        }
        ::_exit(0);
    }
    // Our copy of the write end has to go before the read below; otherwise the read would wait
    // forever if the watcher died without reporting, instead of returning 0.
    pid_write.reset();
    input.reset();
    int first_status = 0;
    // Collects the first child so it does not stay a zombie. Its status is not used, as the pipe
    // tells the outcome.
    while (::waitpid(first, &first_status, 0) < 0 && errno == EINTR) {
    }
    long client = -1;
    ssize_t got = 0;
    while ((got = ::read(pid_read.get(), &client, sizeof client)) < 0 && errno == EINTR) {
    }
    // No bytes arrive when the watcher could not be started, and -1 when the client could not;
    // both end in the same error.
    if (got != static_cast<ssize_t>(sizeof client) || client <= 0) {
        return {.pid = std::nullopt,
                .create_time = std::nullopt,
                .error = "the FreeRDP client could not be started"};
    }
    // Stays absent if the client has already ended, and the launch still succeeds. close() takes
    // such a time to recognise a reused id.
    std::optional<double> created;
    if (const auto handle = platform::open_process(static_cast<platform::ProcessId>(client))) {
        if (const auto time = platform::process_create_time(handle.value())) {
            created = time.value();
        }
    }
    log().info("launched {} for {}:{} as pid {} (log {})",
               platform::path_to_utf8(platform::path_from_utf8(*program).filename()), host, port,
               client, platform::path_to_utf8(log_path));
    return {.pid = client, .create_time = created, .error = std::nullopt};
}

// True means the process is gone, or that this is a dry run; false means that it was refused as
// the wrong process or outlived SIGKILL's wait.
bool FreeRdpLauncher::close(std::int64_t pid, std::optional<double> expected_create_time,
                            double /*grace_s*/) {
    if (settings_.dry_run) {
        log().info("[DRY-RUN] would close FreeRDP client pid {}", pid);
        return true;
    }
    // Signals go through a descriptor of the process itself, opened before it is checked: a
    // process that took over the id later is never signalled.
    const Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
    const auto opened = platform::open_process(static_cast<platform::ProcessId>(pid));
    // A process that cannot be opened is taken to have ended.
    if (!opened) {
        return true; // gone already
    }
    const auto& process = opened.value();
    const auto name = platform::process_image_name(process);
    if (!name || !is_client_program(name.value())) {
        log().warning("pid {} is not a FreeRDP client; not closing it", pid);
        return false;
    }
    // Without an expected time the program name is the sole check. Times are compared with a
    // tolerance, not for equality.
    if (expected_create_time) {
        const auto created = platform::process_create_time(process);
        if (!created ||
            std::fabs(created.value() - *expected_create_time) > CREATE_TIME_TOLERANCE_S) {
            log().warning("pid {} was reused by another process; not closing it", pid);
            return false;
        }
    }
    // An absent answer and a count of zero are treated alike: waiting would be pointless, so
    // SIGTERM follows at once.
    const auto asked = request_window_close(pid);
    if (!asked || *asked == 0) {
        log().debug("no window of FreeRDP client {} to ask; sending SIGTERM", pid);
    } else if (wait_gone(process, TERM_AFTER_S)) {
        return true;
    }
    // Without a process descriptor nothing is sent, rather than falling back to the plain id; the
    // waits below then decide the result alone.
    const auto send = [&](int signal) {
        if (pidfd.get() >= 0) {
            ::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0);
        }
    };
    send(SIGTERM);
    if (wait_gone(process, KILL_AFTER_S)) {
        return true;
    }
    send(SIGKILL);
    // SIGKILL cannot be caught, but the end still takes a moment, so the result comes from another
    // wait.
    return wait_gone(process, KILL_AFTER_S);
}

} // namespace halvex::freerdp
