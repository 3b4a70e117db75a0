#include "storage/text_case.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <cstdint>

namespace halvex {

namespace {

bool in(char32_t c, char32_t first, char32_t last) {
    return c >= first && c <= last;
}

// Upper case letter at an even code point, its lower case at the next one.
bool even_pair(char32_t c, char32_t first, char32_t last) {
    return in(c, first, last) && (c - first) % 2 == 0;
}

char32_t lower(char32_t c) {
    if (in(c, U'A', U'Z') || (in(c, 0xC0, 0xDE) && c != 0xD7)) {
        return c + 0x20;
    }
    if (c < 0x100) {
        return c;
    }
    if (c == 0x130) {
        return U'i';
    }
    if (c == 0x178) {
        return 0xFF;
    }
    if (even_pair(c, 0x100, 0x137) || even_pair(c, 0x14A, 0x177) || even_pair(c, 0x1A0, 0x1A5) ||
        even_pair(c, 0x1DE, 0x1EF) || even_pair(c, 0x1F8, 0x21F) || even_pair(c, 0x222, 0x233) ||
        even_pair(c, 0x370, 0x373) || even_pair(c, 0x3D8, 0x3EF) || even_pair(c, 0x460, 0x481) ||
        even_pair(c, 0x48A, 0x4BF) || even_pair(c, 0x4D0, 0x52F) || even_pair(c, 0x1E00, 0x1E95) ||
        even_pair(c, 0x1EA0, 0x1EFF)) {
        return c + 1;
    }
    // Odd upper case, even lower case.
    if ((in(c, 0x139, 0x148) || in(c, 0x179, 0x17E) || in(c, 0x1CD, 0x1DC) ||
         in(c, 0x4C1, 0x4CE)) &&
        c % 2 == 1) {
        return c + 1;
    }
    switch (c) {
    case 0x1AF: // Ư
    case 0x1B3:
    case 0x1B5:
    case 0x1B8:
    case 0x1BC:
    case 0x1C4 + 1: // Dž and friends: the title case forms lower to the next letter
    case 0x1C7 + 1:
    case 0x1CA + 1:
    case 0x1F2:
        return c + 1;
    case 0x1C4:
    case 0x1C7:
    case 0x1CA:
    case 0x1F1:
        return c + 2;
    case 0x386:
        return 0x3AC;
    case 0x388:
    case 0x389:
    case 0x38A:
        return c + 37;
    case 0x38C:
        return 0x3CC;
    case 0x38E:
    case 0x38F:
        return c + 63;
    case 0x4C0:
        return 0x4CF;
    default:
        break;
    }
    if (in(c, 0x391, 0x3AB) && c != 0x3A2) {
        return c + 0x20;
    }
    if (in(c, 0x400, 0x40F)) {
        return c + 0x50;
    }
    if (in(c, 0x410, 0x42F)) {
        return c + 0x20;
    }
    if (in(c, 0x531, 0x556)) {
        return c + 0x30;
    }
    if (in(c, 0x1F08, 0x1F6F) && (c & 0xF) >= 8) { // Greek extended capitals
        return c - 8;
    }
    if (in(c, 0x2160, 0x216F)) { // Roman numerals
        return c + 0x10;
    }
    if (in(c, 0x24B6, 0x24CF)) { // circled letters
        return c + 26;
    }
    if (in(c, 0xFF21, 0xFF3A)) {
        return c + 0x20;
    }
    return c;
}

} // namespace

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
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid) {
            out += text[i]; // malformed: keep the byte as it is
            ++i;
            continue;
        }
        const char32_t lowered = lower(c);
        if (lowered == c) {
            out.append(text.substr(i, length));
        } else {
            append_utf8(out, lowered);
        }
        i += length;
    }
    return out;
}

} // namespace halvex
