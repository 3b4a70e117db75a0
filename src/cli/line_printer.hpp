#pragma once

#include <mutex>
#include <ostream>
#include <string>

namespace halvex::cli {

// Writes whole lines from any thread, each flushed at once. Once closed it drops every line,
// so a monitor thread that outlives its command can no longer write into the caller's stream.
class LinePrinter {
public:
    explicit LinePrinter(std::ostream& out) : out_(out) {}
    LinePrinter(const LinePrinter&) = delete;
    LinePrinter& operator=(const LinePrinter&) = delete;

    void line(const std::string& text);
    void close();
    // Writes `text` and closes in one step: no line of another thread can come after it.
    void close_with(const std::string& text);

private:
    std::mutex mutex_;
    std::ostream& out_;
    bool closed_ = false;
};

} // namespace halvex::cli
