#include "adapters/visible_text.hpp"

#include "adapters/escaped_code_points.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace halvex {
namespace {

constexpr char HEX[] = "0123456789ABCDEF";

void append_byte_escape(std::string& out, unsigned char byte) {
    out += "\\x";
    out += HEX[byte >> 4];
    out += HEX[byte & 0x0F];
}

void append_code_point_escape(std::string& out, char32_t c) {
    const bool wide = c > 0xFFFF;
    out += wide ? "\\U" : "\\u";
    for (int shift = wide ? 28 : 12; shift >= 0; shift -= 4) {
        out += HEX[(c >> shift) & 0x0F];
    }
}

// Characters that break, hide or reorder the text around them, or show as nothing: controls
// (Cc), format characters (Cf: zero-width ones, the byte order mark, the soft hyphen, the
// bidirectional marks, embeddings, overrides and isolates), line and paragraph separators (Zl,
// Zp), every default-ignorable code point (fillers, variation selectors, the combining grapheme
// joiner, tags) and the noncharacters, which no text should carry.
bool must_escape(char32_t c) {
    const auto ranges = unicode::ESCAPED_CODE_POINTS;
    // The first range that ends at or after c.
    const auto it = std::lower_bound(
        ranges.begin(), ranges.end(), c,
        [](const unicode::CodePointRange& range, char32_t value) { return range.last < value; });
    return it != ranges.end() && it->first <= c;
}

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// One well-formed UTF-8 sequence at the start of `text`: shortest form, no surrogate, at most
// U+10FFFF. Absent for anything else, so the caller escapes the first byte alone.
std::optional<Decoded> decode_one(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        c = (c << 6) | (next & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return std::nullopt;
    }
    return Decoded{c, length};
}

} // namespace

std::string visible_text(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x80) {
            if (must_escape(byte)) {
                append_byte_escape(out, byte);
            } else {
                out += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        const auto decoded = decode_one(utf8.substr(i));
        if (!decoded) {
            append_byte_escape(out, byte);
            ++i;
            continue;
        }
        const char32_t c = decoded->code_point;
        if (must_escape(c)) {
            append_code_point_escape(out, c);
        } else {
            out.append(utf8.substr(i, decoded->length));
        }
        i += decoded->length;
    }
    return out;
}

} // namespace halvex
