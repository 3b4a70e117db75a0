#pragma once

// Diagnostic logging on spdlog: one size-rotated file in the data folder ("logs/halvex.log"),
// a copy on standard error in verbose mode, and masking of secrets written into messages.
//
// Loggers. Every logger is named "halvex" (entry points) or "halvex." plus the module path
// ("halvex.core.engine"). All of them write into one shared root sink, which holds the
// handlers; so a logger taken before setup_logging writes to the handlers installed later.
// Take loggers through get_logger (or spdlog::get after setup_logging, which creates the
// known module loggers and points any "halvex…" logger made elsewhere at the root sink).
//
// Redaction, and why it needs the functions below. spdlog fills a call's placeholders before
// any sink sees the record, so at the sink the text written at the call site and the values
// substituted into it can no longer be told apart. The rule is to mask values written in the
// call-site text (log.info("login password=abc")) but not values passed as arguments
// (log.info("got {}", text)). So the Logger front end below runs RedactingFilter on the
// format text itself: it numbers the automatic placeholders ("{}" becomes "{0}"), masks the
// text, lets fmt fill in the arguments, and hands spdlog the finished line as a plain message
// marked as already filtered. A placeholder that stood in a masked value ("password={}") is
// masked with it and its argument is dropped. A line that reaches the handlers any other way
// (a direct spdlog call) is filtered as a whole at the root sink: there the substituted values
// are masked as well, which errs on the safe side.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <spdlog/logger.h>
#include <string>
#include <string_view>

namespace halvex {

struct LogOptions {
    std::uintmax_t max_bytes = 2'000'000; // a non-empty file rotates before reaching this size
    int backups = 5;                      // halvex.log.1 (newest) … halvex.log.5 (oldest)
};

// The log file of a data folder.
std::filesystem::path log_file_path(const std::filesystem::path& data_dir);

// Creates the logs folder, opens the rotating file and attaches it (and standard error when
// verbose) to the root sink; level DEBUG when verbose, else INFO. Throws when the folder or the
// file cannot be made. Calling it again replaces the handlers.
void setup_logging(const std::filesystem::path& data_dir, bool verbose,
                   const LogOptions& options = {});

// Detaches and closes the handlers; later lines go nowhere.
void shutdown_logging();

// The logger of that name, created on first use on the root sink.
std::shared_ptr<spdlog::logger> get_logger(std::string_view name = "halvex");

// One log record as the filter sees it: the message is the call-site text.
struct LogRecord {
    std::string logger_name;
    spdlog::level::level_enum level = spdlog::level::info;
    std::string message;
};

// Masks the value after password, passwd, pwd, token or secret (any case, also inside a
// longer word) followed by optional blanks, "=" or ":" and optional blanks: the word and the
// separator stay, the run of non-blank characters becomes "***". Never drops a record.
class RedactingFilter {
public:
    static std::string redact(std::string_view text);
    // Rewrites the record's message; always answers true (write the record).
    bool filter(LogRecord& record) const;
};

namespace detail {
// Filters and formats the call-site text, then logs the line; never throws.
void emit(spdlog::logger& logger, spdlog::level::level_enum level, fmt::string_view text,
          fmt::format_args args, const std::exception* failure) noexcept;
} // namespace detail

// The call-site front end: a named logger whose format text is filtered before the
// placeholders are filled in. Cheap to copy; safe to use from several threads.
class Logger {
public:
    explicit Logger(std::string_view name = "halvex") : logger_(get_logger(name)) {}

    template <typename... Args> void debug(fmt::format_string<Args...> text, Args&&... args) const {
        log(spdlog::level::debug, text, std::forward<Args>(args)...);
    }
    template <typename... Args> void info(fmt::format_string<Args...> text, Args&&... args) const {
        log(spdlog::level::info, text, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void warning(fmt::format_string<Args...> text, Args&&... args) const {
        log(spdlog::level::warn, text, std::forward<Args>(args)...);
    }
    template <typename... Args> void error(fmt::format_string<Args...> text, Args&&... args) const {
        log(spdlog::level::err, text, std::forward<Args>(args)...);
    }
    // A line written while handling a failure: the failure's description follows on the next
    // line, unfiltered.
    template <typename... Args>
    void failure(spdlog::level::level_enum level, const std::exception& failure,
                 fmt::format_string<Args...> text, Args&&... args) const {
        if (logger_->should_log(level)) {
            detail::emit(*logger_, level, fmt::string_view(text), fmt::make_format_args(args...),
                         &failure);
        }
    }

    template <typename... Args>
    void log(spdlog::level::level_enum level, fmt::format_string<Args...> text,
             Args&&... args) const {
        if (logger_->should_log(level)) {
            detail::emit(*logger_, level, fmt::string_view(text), fmt::make_format_args(args...),
                         nullptr);
        }
    }

    spdlog::logger& spdlog_logger() const { return *logger_; }

private:
    std::shared_ptr<spdlog::logger> logger_;
};

} // namespace halvex
