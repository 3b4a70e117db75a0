/*
 * Parses an event filter by walking its text once, left to right, without backtracking. The cursor
 * holds the position, and the parse function asks it for each piece in a fixed order; the first
 * piece that does not fit makes the whole result absent.
 */
#include "event_table/event_filter.hpp"

#include <cctype>
#include <string_view>

namespace halvex::event_table {
namespace {

class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    void skip_blanks() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
            ++pos_;
        }
    }

    // Blanks before a token are skipped, but a mismatch consumes none of the token, so the caller
    // can try another. The position grows only by matched text and stays within the size, which
    // substr requires.
    bool accept(std::string_view token) {
        skip_blanks();
        if (text_.substr(pos_, token.size()) != token) {
            return false;
        }
        pos_ += token.size();
        return true;
    }

    // A decimal number of at most 18 digits.
    std::optional<std::int64_t> number() {
        skip_blanks();
        std::int64_t value = 0;
        std::size_t digits = 0;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
            // Eighteen digits fit in 64 bits, so the sum below cannot overflow; leading zeros
            // count too.
            if (++digits > 18) {
                return std::nullopt;
            }
            value = value * 10 + (text_[pos_] - '0');
            ++pos_;
        }
        if (digits == 0) {
            return std::nullopt;
        }
        return value;
    }

    bool at_end() {
        skip_blanks();
        return pos_ == text_.size();
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace

std::optional<EventFilter> parse_event_filter(const std::string& xpath) {
    Cursor in(xpath);
    EventFilter filter;
    if (!in.accept("*")) {
        return std::nullopt;
    }
    if (in.at_end()) {
        return filter;
    }
    if (!in.accept("[") || !in.accept("System") || !in.accept("[") || !in.accept("(")) {
        return std::nullopt;
    }
    // "(EventID=1024 or EventID=1026)" runs this twice and stores 1024, 1026. The blank in "or "
    // is part of the token, so a tab there ends the list.
    do {
        if (!in.accept("EventID") || !in.accept("=")) {
            return std::nullopt;
        }
        const auto id = in.number();
        if (!id) {
            return std::nullopt;
        }
        filter.event_ids.push_back(*id);
    } while (in.accept("or "));
    if (!in.accept(")")) {
        return std::nullopt;
    }
    if (in.accept("and ")) {
        if (!in.accept("EventRecordID") || !in.accept(">")) {
            return std::nullopt;
        }
        filter.above_record = in.number();
        if (!filter.above_record) {
            return std::nullopt;
        }
    }
    if (!in.accept("]") || !in.accept("]") || !in.at_end()) {
        return std::nullopt;
    }
    return filter;
}

} // namespace halvex::event_table
