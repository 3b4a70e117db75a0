#include "core/visible_text.hpp"

#include <gtest/gtest.h>
#include <string>

namespace halvex {
namespace {

struct VisibleCase {
    std::string input;
    std::string expected;
};

class VisibleText : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(VisibleText, EscapesWhatCouldHideOrRewriteTheLine) {
    EXPECT_EQ(visible_text(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VisibleText,
    ::testing::Values(
        VisibleCase{"rdp.example.com", "rdp.example.com"}, VisibleCase{"", ""},
        // Vietnamese letters and other printable non-ASCII text pass unchanged.
        VisibleCase{"Máy chủ Đà Nẵng – Ễ Ư", "Máy chủ Đà Nẵng – Ễ Ư"},
        VisibleCase{"CORP\\host", "CORP\\host"},
        // C0, DEL: a line break or a terminal escape would rewrite the printed lines.
        VisibleCase{"a\r\nb", "a\\x0D\\x0Ab"}, VisibleCase{"\x1b[2Jx", "\\x1B[2Jx"},
        VisibleCase{std::string("a\0b", 3), "a\\x00b"}, VisibleCase{"a\tb\x7f", "a\\x09b\\x7F"},
        // C1 (U+0085 next line, U+009B the one-byte escape introducer).
        VisibleCase{"a\xc2\x85z\xc2\x9b", "a\\u0085z\\u009B"},
        // Bidirectional controls: overrides, embeddings, isolates and marks.
        VisibleCase{"evil\xe2\x80\xaegnp.exe", "evil\\u202Egnp.exe"},
        VisibleCase{"\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f\xd8\x9c",
                    "\\u2066x\\u2069\\u200F\\u061C"},
        // Bytes that are not UTF-8: stray continuation, overlong form, surrogate, cut sequence.
        VisibleCase{"a\x80z", "a\\x80z"}, VisibleCase{"\xc0\xaf", "\\xC0\\xAF"},
        VisibleCase{"\xed\xa0\x80", "\\xED\\xA0\\x80"}, VisibleCase{"ab\xe1\xbb", "ab\\xE1\\xBB"},
        // Four-byte letters stay.
        VisibleCase{"\xf0\x9f\x94\x92 ok", "\xf0\x9f\x94\x92 ok"}));

} // namespace
} // namespace halvex
