#include "core/log.hpp"

#include <array>
#include <mutex>
#include <optional>
#include <spdlog/spdlog.h>

namespace halvex {

namespace {

constexpr std::array<std::string_view, 5> SECRET_WORDS{"password", "passwd", "pwd", "token",
                                                       "secret"};

// Set while the front end hands an already filtered line to spdlog.
thread_local bool prefiltered = false;

// Where get_logger puts new loggers; no sink: the default logger's sinks.
struct LoggerHome {
    std::mutex mutex;
    spdlog::sink_ptr sink;
    spdlog::level::level_enum level = spdlog::level::info;
};

// Made on first use: the entry point installs its sink during static initialisation.
LoggerHome& logger_home() {
    static LoggerHome instance;
    return instance;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
           (c >= '\x1c' && c <= '\x1f');
}

char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool word_at(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) {
        return false;
    }
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (lower_ascii(text[at + k]) != word[k]) {
            return false;
        }
    }
    return true;
}

// Where the value of a secret word starting at `at` ends, and where it begins; nothing when
// no word, separator and value stand there. With fields_atomic a replacement field "{…}"
// counts as part of the value even when its format spec holds blanks.
struct SecretMatch {
    std::size_t value_begin;
    std::size_t value_end;
};

std::optional<SecretMatch> match_secret(std::string_view text, std::size_t at, bool fields_atomic) {
    for (const auto word : SECRET_WORDS) {
        if (!word_at(text, at, word)) {
            continue;
        }
        std::size_t i = at + word.size();
        while (i < text.size() && is_blank(text[i])) {
            ++i;
        }
        if (i == text.size() || (text[i] != '=' && text[i] != ':')) {
            continue;
        }
        ++i;
        while (i < text.size() && is_blank(text[i])) {
            ++i;
        }
        const std::size_t begin = i;
        while (i < text.size() && !is_blank(text[i])) {
            if (fields_atomic && text[i] == '{' && i + 1 < text.size() && text[i + 1] != '{') {
                int depth = 0;
                do {
                    depth += text[i] == '{' ? 1 : text[i] == '}' ? -1 : 0;
                    ++i;
                } while (i < text.size() && depth > 0);
                continue;
            }
            ++i;
        }
        if (i > begin) {
            return SecretMatch{begin, i};
        }
    }
    return std::nullopt;
}

std::string redact_text(std::string_view text, bool fields_atomic) {
    std::string out;
    std::size_t copied = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (const auto match = match_secret(text, at, fields_atomic)) {
            out.append(text.substr(copied, match->value_begin - copied));
            out += "***";
            copied = at = match->value_end;
        } else {
            ++at;
        }
    }
    out.append(text.substr(copied));
    return out;
}

// "{}" and "{:spec}" become "{0}", "{1:spec}" …, so that masking one field does not shift
// the arguments of the fields after it.
std::string number_fields(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    int next = 0;
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool doubled = i + 1 < text.size() && text[i + 1] == c;
        if (depth == 0 && (c == '{' || c == '}') && doubled) {
            out += c;
            out += c;
            ++i;
            continue;
        }
        out += c;
        if (c == '{') {
            ++depth;
            if (i + 1 < text.size() && (text[i + 1] == '}' || text[i + 1] == ':')) {
                out += std::to_string(next++);
            }
        } else if (c == '}' && depth > 0) {
            --depth;
        }
    }
    return out;
}

} // namespace

std::shared_ptr<spdlog::logger> get_logger(std::string_view name) {
    const std::string key(name);
    auto& home = logger_home();
    std::lock_guard lock(home.mutex);
    if (auto existing = spdlog::get(key)) {
        return existing;
    }
    std::shared_ptr<spdlog::logger> logger;
    if (home.sink) {
        logger = std::make_shared<spdlog::logger>(key, home.sink);
        logger->set_level(home.level);
    } else if (const auto root = spdlog::default_logger()) {
        logger = std::make_shared<spdlog::logger>(key, root->sinks().begin(), root->sinks().end());
        logger->set_level(root->level());
    } else {
        logger = std::make_shared<spdlog::logger>(key);
    }
    try {
        spdlog::register_logger(logger);
    } catch (const spdlog::spdlog_ex&) {
        if (auto raced = spdlog::get(key)) { // registered meanwhile by a direct spdlog call
            return raced;
        }
    }
    return logger;
}

void set_logger_home(spdlog::sink_ptr sink, spdlog::level::level_enum level) {
    auto& home = logger_home();
    std::lock_guard lock(home.mutex);
    home.sink = std::move(sink);
    home.level = level;
}

std::string RedactingFilter::redact(std::string_view text) {
    return redact_text(text, false);
}

bool RedactingFilter::filter(LogRecord& record) const {
    record.message = redact(record.message);
    return true;
}

namespace detail {

void emit_line(spdlog::logger& logger, spdlog::level::level_enum level, fmt::string_view text,
          fmt::format_args args, const std::exception* failure) noexcept {
    try {
        const std::string masked = redact_text(number_fields({text.data(), text.size()}), true);
        std::string line;
        try {
            line = fmt::vformat(masked, args);
        } catch (const fmt::format_error&) {
            line = masked; // masking cut a field apart: keep the masked text as it is
        }
        if (failure != nullptr) {
            line += "\n";
            line += failure->what();
        }
        prefiltered = true;
        logger.log(level, spdlog::string_view_t(line));
        prefiltered = false;
    } catch (...) {
        prefiltered = false;
    }
}

bool line_prefiltered() noexcept {
    return prefiltered;
}

} // namespace detail

} // namespace halvex
