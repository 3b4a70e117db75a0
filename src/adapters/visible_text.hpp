#pragma once

#include <string>
#include <string_view>

namespace halvex {

// Text chosen by someone outside (a certificate's names, a server's answer) made safe to print
// or show: control characters (C0, DEL, C1) and bidirectional controls become visible escapes
// ("\x0D", "\u202E"), and bytes that are not UTF-8 become "\xHH". Everything else, including
// every printable non-ASCII letter, passes unchanged, so ordinary names read as they are.
std::string visible_text(std::string_view utf8);

} // namespace halvex
