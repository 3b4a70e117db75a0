#pragma once

namespace halvex::ui {

// How loud a live-log line is; the dashboard gives each its glyph and colour.
enum class LogLevel { OK, INFO, WARN, BAD, ACTION };

// "ok", "info", "warn", "bad", "action".
const char* to_text(LogLevel level);

} // namespace halvex::ui
