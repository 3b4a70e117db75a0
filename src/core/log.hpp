#pragma once

// The call-site side of logging, for every module: named loggers, the redaction rule, and the
// front end that applies it to the text written at the call site. The handlers (file, standard
// error) belong to the entry point, which installs them behind one shared sink.
//
// Redaction, and why it needs a front end. spdlog fills a call's placeholders before any sink
// sees the record, so at the sink the text written at the call site and the values substituted
// into it can no longer be told apart. The rule is to mask values written in the call-site text
// (log.info("login password=abc")) but not values passed as arguments (log.info("got {}", text)).
// So Logger runs the rule on the format text itself: it numbers the automatic placeholders
// ("{}" becomes "{0}"), masks the text, lets fmt fill in the arguments, and hands spdlog the
// finished line as a plain message marked as already filtered. A placeholder that stood in a
// masked value ("password={}") is masked with it and its argument is dropped. A line that
// reaches the shared sink any other way (a direct spdlog call) is filtered there as a whole:
// then the substituted values are masked as well, which errs on the safe side.

#include <exception>
#include <memory>
#include <spdlog/logger.h>
#include <string>
#include <string_view>
#include <utility>

namespace halvex {

// The logger of that name ("halvex", or "halvex." plus the module path), from spdlog's registry
// or created there on first use: on the shared sink once the entry point has installed one,
// else on the default logger's sinks.
std::shared_ptr<spdlog::logger> get_logger(std::string_view name = "halvex");

// Where get_logger creates loggers from now on, and their level.
void set_logger_home(spdlog::sink_ptr sink, spdlog::level::level_enum level);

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
void emit_line(spdlog::logger& logger, spdlog::level::level_enum level, fmt::string_view text,
          fmt::format_args args, const std::exception* failure) noexcept;

// True while emit_line hands a line to the sinks on this thread (sinks run synchronously): the
// shared sink must not filter that line again.
bool line_prefiltered() noexcept;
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
            detail::emit_line(*logger_, level, fmt::string_view(text), fmt::make_format_args(args...),
                         &failure);
        }
    }

    template <typename... Args>
    void log(spdlog::level::level_enum level, fmt::format_string<Args...> text,
             Args&&... args) const {
        if (logger_->should_log(level)) {
            detail::emit_line(*logger_, level, fmt::string_view(text), fmt::make_format_args(args...),
                         nullptr);
        }
    }

    spdlog::logger& spdlog_logger() const { return *logger_; }

private:
    std::shared_ptr<spdlog::logger> logger_;
};

} // namespace halvex
