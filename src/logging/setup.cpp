#include "logging/setup.hpp"

#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/path_text.hpp"

#include <array>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <spdlog/details/os.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace halvex {

namespace {

// Module loggers that exist from setup on, so spdlog::get finds them too.
constexpr std::array<std::string_view, 6> KNOWN_LOGGERS{"halvex",
                                                        "halvex.core.engine",
                                                        "halvex.adapters.system",
                                                        "halvex.adapters.windows_events",
                                                        "halvex.ui.controller",
                                                        "halvex.ui.main_window"};

std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace:
        return "TRACE";
    case spdlog::level::debug:
        return "DEBUG";
    case spdlog::level::info:
        return "INFO";
    case spdlog::level::warn:
        return "WARNING";
    case spdlog::level::err:
        return "ERROR";
    case spdlog::level::critical:
        return "CRITICAL";
    default:
        return "NOTSET";
    }
}

// "2026-01-31 08:15:02,123 INFO    halvex.core.engine: message" and the platform's line end.
class LineFormatter : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        using namespace std::chrono;
        const auto since_epoch = msg.time.time_since_epoch();
        const auto millis = duration_cast<milliseconds>(since_epoch).count() % 1000;
        const std::tm tm = spdlog::details::os::localtime(system_clock::to_time_t(msg.time));
        fmt::format_to(std::back_inserter(dest), "{:04}-{:02}-{:02} {:02}:{:02}:{:02},{:03} {:<7} ",
                       tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                       tm.tm_sec, millis < 0 ? millis + 1000 : millis, level_name(msg.level));
        dest.append(msg.logger_name.begin(), msg.logger_name.end());
        dest.append(std::string_view(": "));
        _append_lines(std::string_view(msg.payload.data(), msg.payload.size()), dest);
        dest.append(EOL);
    }
    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<LineFormatter>();
    }

private:
    static constexpr std::string_view EOL = spdlog::details::os::default_eol;

    // The further lines of a message (a failure's description) end like every other line.
    static void _append_lines(std::string_view text, spdlog::memory_buf_t& dest) {
        if constexpr (EOL == "\n") {
            dest.append(text);
        } else {
            std::size_t from = 0;
            for (std::size_t at = text.find('\n'); at != std::string_view::npos;
                 at = text.find('\n', at + 1)) {
                const std::size_t end = at > from && text[at - 1] == '\r' ? at - 1 : at;
                dest.append(text.substr(from, end - from));
                dest.append(EOL);
                from = at + 1;
            }
            dest.append(text.substr(from));
        }
    }
};

// A handler with the fixed line format; a pattern or formatter set from outside is ignored.
class LineSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    LineSink() : base_sink(std::make_unique<LineFormatter>()) {}

protected:
    void set_pattern_(const std::string&) override {}
    void set_formatter_(std::unique_ptr<spdlog::formatter>) override {}
};

class StderrSink : public LineSink {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        // Through the platform's writer: a Windows console gets the letters as UTF-16, and a
        // redirected stream the bytes with their CR LF as they are (the text-mode stream would
        // double each CR).
        std::fflush(stderr);
        platform::write_standard(platform::StandardStream::ERROR_OUTPUT,
                                 std::string_view(line.data(), line.size()));
    }
    void flush_() override { std::fflush(stderr); }
};

// The size-rotated log file. Rotation happens before a line when the file is not empty and
// its size plus the line would reach the limit, so one overlong line is still written whole.
// A failed write or rotation loses at most that line and never reaches the caller.
class RotatingFileSink : public LineSink {
public:
    RotatingFileSink(std::filesystem::path file, const LogOptions& options)
        : file_(std::move(file)), options_(options) {
        if (!_open()) {
            throw std::runtime_error("cannot open log file " + platform::path_to_utf8(file_));
        }
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        if (!handle_ && !_open()) {
            return;
        }
        const std::uintmax_t size = _size();
        if (size > 0 && size + line.size() >= options_.max_bytes) {
            _rotate();
            if (!handle_) {
                return;
            }
        }
        const bool written =
            std::fwrite(line.data(), 1, line.size(), handle_.get()) == line.size() &&
            std::fflush(handle_.get()) == 0;
        if (!written) {
            handle_.reset(); // reopened at the next line
        }
    }
    void flush_() override {
        if (handle_) {
            std::fflush(handle_.get());
        }
    }

private:
    bool _open() {
        // Shared for renaming, so that another Halvex process can rotate the file.
        handle_ = platform::open_shared_for_append(file_);
        return handle_ != nullptr;
    }

    // The open file's size as it stands now: another process (the command line next to the
    // desktop application) may have appended to it since this one's last line.
    std::uintmax_t _size() const {
        if (std::fseek(handle_.get(), 0, SEEK_END) != 0) {
            return 0;
        }
        const long size = std::ftell(handle_.get());
        return size > 0 ? static_cast<std::uintmax_t>(size) : 0;
    }

    std::filesystem::path backup(int index) const {
        auto name = file_;
        name += ".";
        name += std::to_string(index);
        return name;
    }

    // The live file moves aside first: while another process holds it open without delete
    // sharing it cannot, and then no backup is shifted (or lost) and the lines go on into the
    // live file until a later rotation succeeds.
    void _rotate() {
        handle_.reset();
        if (options_.backups <= 0) {
            platform::delete_file(file_);
            _open();
            return;
        }
        auto rotating = file_;
        rotating += ".rotating";
        if (platform::move_file(file_, rotating) != platform::win_error::SUCCESS) {
            _open();
            return;
        }
        platform::delete_file(backup(options_.backups));
        for (int index = options_.backups - 1; index >= 1; --index) {
            platform::move_file(backup(index), backup(index + 1));
        }
        platform::move_file(rotating, backup(1));
        _open();
    }

    std::filesystem::path file_;
    LogOptions options_;
    platform::FileHandle handle_;
};

// The root logger's handlers. Every halvex logger writes here; lines that did not come
// through the front end are filtered here as a whole, once, so every handler shows the same
// masked text.
class RootSink : public spdlog::sinks::sink {
public:
    void log(const spdlog::details::log_msg& msg) override {
        std::lock_guard lock(mutex_);
        if (handlers_.empty()) {
            return;
        }
        if (detail::line_prefiltered()) {
            _write(msg);
            return;
        }
        const std::string masked =
            RedactingFilter::redact({msg.payload.data(), msg.payload.size()});
        spdlog::details::log_msg copy = msg;
        copy.payload = masked;
        _write(copy);
    }
    void flush() override {
        std::lock_guard lock(mutex_);
        for (const auto& handler : handlers_) {
            handler->flush();
        }
    }
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    void set_handlers(std::vector<spdlog::sink_ptr> handlers) {
        std::lock_guard lock(mutex_);
        handlers_.swap(handlers);
    }

private:
    void _write(const spdlog::details::log_msg& msg) {
        for (const auto& handler : handlers_) {
            try {
                handler->log(msg);
            } catch (...) {
                // A handler that fails loses this line; the caller never hears of it.
            }
        }
    }

    std::mutex mutex_;
    std::vector<spdlog::sink_ptr> handlers_;
};

std::shared_ptr<RootSink> root_sink() {
    static const auto sink = std::make_shared<RootSink>();
    return sink;
}

// Loggers made anywhere in the program land on the root sink, before setup as well (their
// lines then go nowhere).
[[maybe_unused]] const bool root_is_home = [] {
    set_logger_home(root_sink(), spdlog::level::info);
    return true;
}();

bool is_halvex_name(std::string_view name) {
    return name == "halvex" || name.rfind("halvex.", 0) == 0;
}

} // namespace

std::filesystem::path log_file_path(const std::filesystem::path& data_dir) {
    return data_dir / "logs" / "halvex.log";
}

void setup_logging(const std::filesystem::path& data_dir, bool verbose, const LogOptions& options) {
    const auto file = log_file_path(data_dir);
    std::filesystem::create_directories(file.parent_path());
    std::vector<spdlog::sink_ptr> handlers{std::make_shared<RotatingFileSink>(file, options)};
    if (verbose) {
        handlers.push_back(std::make_shared<StderrSink>());
    }
    const auto level = verbose ? spdlog::level::debug : spdlog::level::info;
    set_logger_home(root_sink(), level);
    root_sink()->set_handlers(std::move(handlers));

    for (const auto name : KNOWN_LOGGERS) {
        get_logger(name);
    }
    // Loggers made elsewhere with spdlog's own factories still write to the root sink.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) {
        if (is_halvex_name(logger->name())) {
            logger->sinks() = {root_sink()};
        }
    });
    spdlog::set_level(level);
    spdlog::set_default_logger(get_logger("halvex"));
}

void shutdown_logging() {
    root_sink()->set_handlers({});
}

} // namespace halvex
