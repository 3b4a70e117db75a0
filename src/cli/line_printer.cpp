/*
 * Serialises writers with one mutex that covers both the stream and the closed flag.
 */
#include "cli/line_printer.hpp"

namespace halvex::cli {

void LinePrinter::line(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (!closed_) {
        out_ << text << '\n' << std::flush;
    }
}

void LinePrinter::close_with(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (!closed_) {
        out_ << text << '\n' << std::flush;
    }
    closed_ = true;
}

// Waits for a line in progress, so nothing is written once it returns.
void LinePrinter::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

} // namespace halvex::cli
