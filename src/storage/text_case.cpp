/*
 * Lower-cases UTF-8 by decoding one code point at a time, mapping it and encoding the result, with
 * a shortcut for pure ASCII text that needs no decoding.
 */
#include "storage/text_case.hpp"

#include "core/utf8.hpp"

#include <QChar>
#include <algorithm>

namespace halvex {

std::string unicode_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
        for (const char c : text) {
            out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return out;
    }
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            c = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            c = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            c = lead & 0x07;
        }
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            // Each continuation byte adds six bits: C4 90 gives 0x04, then (0x04 << 6) | 0x10 =
            // 0x110, which lowers to 0x111.
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid) {
            out += text[i]; // malformed: keep the byte as it is
            // Moving on by one byte, not by the claimed length, lets a valid character right after
            // a broken sequence still be decoded.
            ++i;
            continue;
        }
        const char32_t lowered = QChar::toLower(c);
        if (lowered == c) {
            out.append(text.substr(i, length));
        } else {
            // The lowered form may differ in length: U+212A takes three bytes, its lower case "k"
            // one.
            append_utf8(out, lowered);
        }
        i += length;
    }
    return out;
}

} // namespace halvex
