#pragma once

#include <string>
#include <string_view>

namespace halvex {

// Text chosen by someone outside (a certificate's names, a server's answer) made safe to print
// or show: every character that could break, hide or reorder the text around it, or that shows
// as nothing, becomes a visible escape. That is every control (C0, DEL, C1), every format
// character (zero-width characters, the byte order mark, the soft hyphen, every bidirectional
// mark, embedding, override and isolate), the line and paragraph separators, every
// default-ignorable code point (the Hangul fillers, the variation selectors, the combining
// grapheme joiner, tags) and every noncharacter, all as the Unicode Character Database of the
// build says. ASCII controls are written "\x0D", other characters "\u202E" (or "\U000E0001"
// beyond the first plane), and bytes that are not UTF-8 "\xHH". Everything else, including
// every printable non-ASCII letter, passes unchanged, so ordinary names read as they are.
std::string visible_text(std::string_view utf8);

} // namespace halvex
