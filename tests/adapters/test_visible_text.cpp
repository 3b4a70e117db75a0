#include "adapters/visible_text.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace halvex {
namespace {

struct VisibleCase {
    std::string input;
    std::string expected;
};

// A failing case names itself by what it should have given.
void PrintTo(const VisibleCase& c, std::ostream* os) {
    *os << '"' << c.expected << '"';
}

class VisibleText : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(VisibleText, EscapesWhatCouldHideOrRewriteTheLine) {
    EXPECT_EQ(visible_text(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VisibleText,
    ::testing::Values(
        VisibleCase{"rdp.example.com", "rdp.example.com"}, VisibleCase{"", ""},
        // Vietnamese letters (precomposed and with combining marks) and other printable
        // non-ASCII text pass unchanged.
        VisibleCase{"Máy chủ Đà Nẵng – Ễ Ư", "Máy chủ Đà Nẵng – Ễ Ư"},
        VisibleCase{"Vie\xcc\xa3t Nam", "Vie\xcc\xa3t Nam"},
        VisibleCase{"Tiếng Việt: ả ạ ấ ầ ẩ ẫ ậ ắ ằ ẳ ẵ ặ ơ ờ ở ỡ ợ ư ừ ử ữ ự đ Ỹ",
                    "Tiếng Việt: ả ạ ấ ầ ẩ ẫ ậ ắ ằ ẳ ẵ ặ ơ ờ ở ỡ ợ ư ừ ử ữ ự đ Ỹ"},
        VisibleCase{"CORP\\host", "CORP\\host"},
        // C0, DEL: a line break or a terminal escape would rewrite the printed lines.
        VisibleCase{"a\r\nb", "a\\x0D\\x0Ab"}, VisibleCase{"\x1b[2Jx", "\\x1B[2Jx"},
        VisibleCase{std::string("a\0b", 3), "a\\x00b"}, VisibleCase{"a\tb\x7f", "a\\x09b\\x7F"},
        // C1 (U+0085 next line, U+009B the one-byte escape introducer).
        VisibleCase{"a\xc2\x85z\xc2\x9b", "a\\u0085z\\u009B"},
        // Line and paragraph separators: a certificate name must not draw a second line.
        VisibleCase{"rdp.corp\xe2\x80\xa8SHA-256: 00", "rdp.corp\\u2028SHA-256: 00"},
        VisibleCase{"a\xe2\x80\xa9z", "a\\u2029z"},
        // Zero-width characters and joiners, the word joiner, the byte order mark, the soft
        // hyphen.
        VisibleCase{"\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8d", "\\u200B\\u200C\\u200D"},
        VisibleCase{"\xe2\x81\xa0\xef\xbb\xbfx\xc2\xad", "\\u2060\\uFEFFx\\u00AD"},
        // Bidirectional controls: marks, embeddings, overrides and isolates.
        VisibleCase{"\xe2\x80\x8e\xe2\x80\x8f", "\\u200E\\u200F"},
        VisibleCase{"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
                    "\\u202A\\u202B\\u202C\\u202D"},
        VisibleCase{"evil\xe2\x80\xaegnp.exe", "evil\\u202Egnp.exe"},
        VisibleCase{"\xe2\x81\xa6x\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9\xd8\x9c",
                    "\\u2066x\\u2067\\u2068\\u2069\\u061C"},
        // A format character beyond the first plane (a language tag).
        VisibleCase{"a\xf3\xa0\x80\x81", "a\\U000E0001"},
        // Noncharacters.
        VisibleCase{"\xef\xb7\x90|\xef\xbf\xbe|\xef\xbf\xbf", "\\uFDD0|\\uFFFE|\\uFFFF"},
        VisibleCase{"\xf0\x9f\xbf\xbe", "\\U0001FFFE"},
        // Bytes that are not UTF-8: stray continuation, overlong form, surrogate, cut sequence.
        VisibleCase{"a\x80z", "a\\x80z"}, VisibleCase{"\xc0\xaf", "\\xC0\\xAF"},
        VisibleCase{"\xed\xa0\x80", "\\xED\\xA0\\x80"}, VisibleCase{"ab\xe1\xbb", "ab\\xE1\\xBB"},
        // Characters that show as nothing: the Hangul fillers, the combining grapheme joiner,
        // the variation selectors of both ranges, at their ends.
        VisibleCase{"a\xe1\x85\x9f\xe1\x85\xa0z", "a\\u115F\\u1160z"},
        VisibleCase{"\xe3\x85\xa4|\xef\xbe\xa0", "\\u3164|\\uFFA0"},
        VisibleCase{"e\xcd\x8f", "e\\u034F"},
        VisibleCase{"\xef\xb8\x80\xef\xb8\x8f", "\\uFE00\\uFE0F"},
        VisibleCase{"\xf3\xa0\x84\x80\xf3\xa0\x87\xaf", "\\U000E0100\\U000E01EF"},
        // Egyptian hieroglyph format controls that Unicode 15 added (U+13439..U+1343F), ends
        // and middle.
        VisibleCase{"\xf0\x93\x90\xb9\xf0\x93\x90\xbc\xf0\x93\x90\xbf",
                    "\\U00013439\\U0001343C\\U0001343F"},
        // Unassigned default-ignorable code points are escaped as well; their neighbours that
        // print are not.
        VisibleCase{"\xe2\x81\xa5", "\\u2065"},
        VisibleCase{"\xe1\x85\x9e\xe1\x85\xa1\xef\xbe\xa1", "\xe1\x85\x9e\xe1\x85\xa1\xef\xbe\xa1"},
        // Four-byte letters and the private-use glyphs of the icon font stay.
        VisibleCase{"\xf0\x9f\x94\x92 ok", "\xf0\x9f\x94\x92 ok"},
        VisibleCase{"\xee\x9c\x80", "\xee\x9c\x80"}));

} // namespace
} // namespace halvex
