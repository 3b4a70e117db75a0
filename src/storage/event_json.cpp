#include "storage/event_json.hpp"

#include <nlohmann/json.hpp>

namespace halvex {

namespace {

void append_string(std::string& out, const std::string& text) {
    // ensure_ascii gives the \u escapes with lower-case digits; invalid UTF-8 becomes U+FFFD
    // rather than failing the whole insert.
    out += nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string event_data_json(const EventData& data) {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : data) {
        if (!first) {
            out += ", ";
        }
        first = false;
        append_string(out, name);
        out += ": ";
        append_string(out, value);
    }
    out += "}";
    return out;
}

} // namespace halvex
